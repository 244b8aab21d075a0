// SPDX-License-Identifier: MIT
// The skin, flag, chronicle and fame routes against a fake hub: what reaches
// the hub, and what the page gets back for every answer and failure.
#include "companion/relay.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "fakes/fake_server.hpp"
#include "support/sandbox.hpp"

namespace telvo::companion {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using net::ServerRequest;
using net::ServerResponse;

using Route = ServerResponse (*)(const Hub&, const ServerRequest&);

// The target is parsed as a whole, query and percent escapes included, so a nick such as
// ..%2Fapi%2Fx reaches the route the way a page would send it.
ServerRequest pageRequest(const std::string& method, const std::string& target, std::string body = "") {
  auto r = ServerRequest::fromTarget(method, target);
  EXPECT_TRUE(r) << target;
  r->body = std::move(body);
  return *r;
}

// Holds one fake hub, one HTTP client and the current manifest. A test picks the hub's address
// with useMap, its answer with hubAnswers, and then passes a route a Hub made by hub().
class RelayTest : public ::testing::Test {
 protected:
  // The map address carries the path /hub: the first base reaches the fake
  // under /hub, the loopback base at its root.
  void SetUp() override { useMap(server.url("/hub")); }
  void useMap(const std::string& mapURL) {
    std::lock_guard lk(mu);
    // An empty address stands for having no manifest at all, which leaves the Hub without any base
    // to ask.
    if (mapURL.empty()) {
      manifest = nullptr;
      return;
    }
    // Each change builds a new manifest instead of editing the old one, so whoever still holds the
    // earlier pointer keeps seeing unchanged contents.
    auto m = std::make_shared<pack::Manifest>();
    m->MapURL = mapURL;
    manifest = m;
  }
  // Makes a new Hub on every call, all on the same client and sandbox folder. The manifest is read
  // through a callable under the same lock that useMap takes, so a Hub sees the manifest as it is
  // when it asks for it.
  Hub hub() {
    return Hub(*http, [this] {
      std::lock_guard lk(mu);
      return manifest;
    }, box.root());
  }
  // Every hub path answers with reply.
  void hubAnswers(FakeReply reply) {
    // The reset must come before the new route: it drops the previous answer and the recorded
    // requests, and the tests count requests row by row. The reply is captured by copy, since the
    // route outlives this call.
    server.reset();
    server.route("/", [reply](const FakeRequest&) { return reply; });
  }

  support::Sandbox box{"relay"};
  FakeServer server;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  std::mutex mu;
  std::shared_ptr<const pack::Manifest> manifest;
};

// The signature is followed by zero bytes and then more text. A body handled as a C string would
// stop at the first zero byte and lose the tail, which the comparisons of whole bodies would show.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0') + "skin";

// A reply whose body is sent again and again for as long as it is read.
FakeReply endless(std::string piece) {
  auto r = FakeReply::ok(std::move(piece), "application/json");
  r.endless = true;
  return r;
}

// A reply that declares its whole length and breaks off after `after` bytes.
FakeReply brokenOff(std::string body, size_t after) {
  auto r = FakeReply::ok(std::move(body), "application/json");
  r.truncateAfter = after;
  return r;
}

TEST_F(RelayTest, FailureTable) {
  // Answers sends the row's own reply, Gateway sends 502 on every path so that no base is usable,
  // and None takes the manifest away so that there is no address to try.
  enum class HubState { Answers, Gateway, None };
  struct Case {
    std::string name;
    Route route;
    std::string target;
    std::string body;
    HubState state;
    // Used only in the Answers state; the other rows fill it with fine, which is never sent.
    FakeReply hubReply;
    int wantStatus;
    std::string wantBody;
    std::string wantType;
    // Tells a refusal made by the route itself from one made after asking the hub. Both can look
    // alike to the page: a missing nick and a hub's 404 give the same body.
    bool hubAsked;
  };
  // The type of the route's own messages and of the hub's plain texts. Chronicle and fame use
  // jsonType only when they pass on a hub's answer; their own errors are plain text as well.
  const std::string text = "text/plain; charset=utf-8";
  const std::string jsonType = "application/json; charset=utf-8";
  const auto answers = HubState::Answers;
  // A good answer on the rows that expect a refusal: if a check let the request through, the row
  // would get a 200 and fail.
  const FakeReply fine = FakeReply::ok("{}", "application/json");
  const Case cases[] = {
      // The nickname is checked before anything else.
      {"skin get, no nick", apiSkinGet, "/api/skin/get", "", answers, fine, 404, "404 page not found\n", text, false},
      {"skin get, 2 letters", apiSkinGet, "/api/skin/get?nick=ab&t=1", "", answers, fine, 404,
       "404 page not found\n", text, false},
      {"skin get, 17 letters", apiSkinGet, "/api/skin/get?nick=abcdefghijklmnopq", "", answers, fine, 404,
       "404 page not found\n", text, false},
      {"skin get, path in nick", apiSkinGet, "/api/skin/get?nick=..%2Fapi%2Fx", "", answers, fine, 404,
       "404 page not found\n", text, false},
      {"skin upload, bad nick", apiSkinUpload, "/api/skin/upload?nick=a%20b", kPNG, answers, fine, 400,
       "Сначала введи ник: 3–16 символов, латиница, цифры и _\n", text, false},
      {"flag upload, no nick", apiFlagUpload, "/api/flag/upload", kPNG, answers, fine, 400,
       "Сначала введи ник на главной\n", text, false},
      {"chronicle, bad nick", apiChronicle, "/api/chronicle?nick=Ива", "", answers, fine, 400,
       "Введи ник на главной\n", text, false},
      // Empty bodies never reach the hub.
      {"skin upload, empty", apiSkinUpload, "/api/skin/upload?nick=Steve", "", answers, fine, 400,
       "Не удалось прочитать файл\n", text, false},
      {"flag upload, empty", apiFlagUpload, "/api/flag/upload?nick=Steve", "", answers, fine, 400,
       "Не удалось прочитать файл\n", text, false},
      // No hub address at all, and a hub whose both bases answer 502.
      {"skin get, no hub", apiSkinGet, "/api/skin/get?nick=Steve", "", HubState::None, fine, 502,
       "нет связи с сервером скинов\n", text, false},
      {"skin get, hub down", apiSkinGet, "/api/skin/get?nick=Steve", "", HubState::Gateway, fine, 502,
       "нет связи с сервером скинов\n", text, true},
      {"skin upload, no hub", apiSkinUpload, "/api/skin/upload?nick=Steve", kPNG, HubState::None, fine, 502,
       "Сервер скинов недоступен. Проверь, что сервер включён.\n", text, false},
      {"skin upload, hub down", apiSkinUpload, "/api/skin/upload?nick=Steve", kPNG, HubState::Gateway, fine, 502,
       "Сервер скинов недоступен. Проверь, что сервер включён.\n", text, true},
      {"flag upload, no hub", apiFlagUpload, "/api/flag/upload?nick=Steve", kPNG, HubState::None, fine, 502,
       "Сервер недоступен. Проверь, что сервер включён.\n", text, false},
      {"flag upload, hub down", apiFlagUpload, "/api/flag/upload?nick=Steve", kPNG, HubState::Gateway, fine, 502,
       "Сервер недоступен. Проверь, что сервер включён.\n", text, true},
      {"chronicle, no hub", apiChronicle, "/api/chronicle?nick=Steve", "", HubState::None, fine, 502,
       "Сервер недоступен\n", text, false},
      {"chronicle, hub down", apiChronicle, "/api/chronicle?nick=Steve", "", HubState::Gateway, fine, 502,
       "Сервер недоступен\n", text, true},
      {"fame, no hub", apiFame, "/api/fame", "", HubState::None, fine, 502, "Сервер недоступен\n", text, false},
      {"fame, hub down", apiFame, "/api/fame", "", HubState::Gateway, fine, 502, "Сервер недоступен\n", text, true},
      // A hub without the skin.
      {"skin get, hub 404", apiSkinGet, "/api/skin/get?nick=Steve", "", answers, FakeReply::code(404, "nope"), 404,
       "404 page not found\n", text, true},
      {"skin get, hub 500", apiSkinGet, "/api/skin/get?nick=Steve", "", answers, FakeReply::code(500, "broken"),
       404, "404 page not found\n", text, true},
      // Refusals come back with the hub's status and trimmed text.
      {"skin upload refused", apiSkinUpload, "/api/skin/upload?nick=Steve", kPNG, answers,
       FakeReply::code(403, "  \tНе твой ник\r\n"), 403, "Не твой ник\n", text, true},
      {"skin upload, bad image", apiSkinUpload, "/api/skin/upload?nick=Steve", kPNG, answers,
       FakeReply::code(400, "not 64x64\n"), 400, "not 64x64\n", text, true},
      {"flag upload refused", apiFlagUpload, "/api/flag/upload?nick=Steve", kPNG, answers,
       FakeReply::code(403, "\nТолько правитель\n"), 403, "Только правитель\n", text, true},
      {"flag refusal cut at 64 KiB", apiFlagUpload, "/api/flag/upload?nick=Steve", kPNG, answers,
       FakeReply::code(500, std::string(65536, 'x') + "tail"), 500, std::string(65536, 'x') + "\n", text, true},
      // A status that allows no body loses it instead of breaking the reply.
      {"skin upload, hub 204", apiSkinUpload, "/api/skin/upload?nick=Steve", kPNG, answers,
       FakeReply::code(204), 204, "", text, true},
      // Chronicle and fame pass any status through, labelled as JSON.
      {"chronicle 404", apiChronicle, "/api/chronicle?nick=Steve", "", answers,
       FakeReply::code(404, "{\"error\":\"no such player\"}"), 404, "{\"error\":\"no such player\"}", jsonType,
       true},
      {"chronicle 500, not JSON", apiChronicle, "/api/chronicle?nick=Steve", "", answers,
       FakeReply::code(500, "oops"), 500, "oops", jsonType, true},
      {"fame 503", apiFame, "/api/fame", "", answers, FakeReply::code(503, "{}"), 503, "{}", jsonType, true},
      {"fame 204", apiFame, "/api/fame", "", answers, FakeReply::code(204), 204, "", jsonType, true},
      {"chronicle cut at 2 MiB", apiChronicle, "/api/chronicle?nick=Steve", "", answers,
       FakeReply::ok(std::string((2u << 20) + 10, ' '), "application/json"), 200, std::string(2u << 20, ' '),
       jsonType, true},
      // Replies are read no further than what is passed on: a hub that
      // never ends its body still gets an answer to the page.
      {"flag reply without end", apiFlagUpload, "/api/flag/upload?nick=Steve", kPNG, answers,
       endless(std::string(1000, 'x')), 200, std::string(65536, 'x'), text, true},
      {"chronicle without end", apiChronicle, "/api/chronicle?nick=Steve", "", answers,
       endless(std::string(1000, ' ')), 200, std::string(2u << 20, ' '), jsonType, true},
      {"flag reply broken off", apiFlagUpload, "/api/flag/upload?nick=Steve", kPNG, answers,
       brokenOff(R"({"url":"http://127.0.0.1/flags/a.png"})", 10), 502,
       "Сервер недоступен. Проверь, что сервер включён.\n", text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The address is set again on each row because an earlier None row may have removed it.
    switch (c.state) {
      case HubState::Answers: useMap(server.url("/hub")); hubAnswers(c.hubReply); break;
      case HubState::Gateway: useMap(server.url("/hub")); hubAnswers(FakeReply::code(502, "bad gateway")); break;
      // There is no route to set, but the reset is still needed: requests left from the row before
      // would make the total look as if the hub had been asked.
      case HubState::None: useMap(""); server.reset(); break;
    }
    // Every route is called with POST, the fetching ones too: the handlers called here do not turn
    // a request down for its method.
    const ServerResponse got = c.route(hub(), pageRequest("POST", c.target, c.body));
    EXPECT_EQ(got.status, c.wantStatus);
    EXPECT_EQ(got.body, c.wantBody);
    EXPECT_EQ(got.header("Content-Type"), c.wantType);
    // Only whether the hub was asked is checked, not how often, because a hub that answers 502 is
    // tried at more than one base.
    EXPECT_EQ(server.total() > 0, c.hubAsked);
  }
}

TEST_F(RelayTest, WhatReachesTheHub) {
  struct Case {
    std::string name;
    Route route;
    std::string target;
    std::string body;
    std::string wantMethod;
    // The path /hub comes from the map address. The rows also show what is left out: the t=17 of
    // the skin request and the nick given to fame do not reach the hub.
    std::string wantHubTarget;
    // An empty optional means that the header must be absent, not that its value is of no
    // interest. The flag upload is sent without a type, the skin upload as image/png.
    std::optional<std::string> wantType;
    // Only the two uploads carry the token; the requests that just read must not send it.
    bool wantToken;
  };
  const Case cases[] = {
      {"skin get", apiSkinGet, "/api/skin/get?nick=Dr_Who_42&t=17", "", "GET", "/hub/skins/Dr_Who_42.png",
       std::nullopt, false},
      {"skin upload", apiSkinUpload, "/api/skin/upload?nick=Dr_Who_42", kPNG, "POST",
       "/hub/api/skin?nick=Dr_Who_42", "image/png", true},
      {"flag upload", apiFlagUpload, "/api/flag/upload?nick=Dr_Who_42", kPNG, "POST",
       "/hub/api/flag?nick=Dr_Who_42", std::nullopt, true},
      {"chronicle", apiChronicle, "/api/chronicle?nick=Dr_Who_42", "", "GET", "/hub/api/chronicle?nick=Dr_Who_42",
       std::nullopt, false},
      {"fame", apiFame, "/api/fame?nick=ignored", "", "GET", "/hub/api/halloffame", std::nullopt, false},
  };
  // Made from the nick in lower case, while the requests use Dr_Who_42. The match below therefore
  // needs a token that ignores case and comes out the same from separate Hub objects.
  const std::string token = hub().skinToken("dr_who_42");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hubAnswers(FakeReply::ok("{\"url\":\"x\"}", "application/json"));
    const ServerResponse got = c.route(hub(), pageRequest("POST", c.target, c.body));
    EXPECT_EQ(got.status, 200);
    const auto seen = server.requests();
    // Exactly one request: once the first base has answered, the loopback base is not tried. As an
    // ASSERT it also guards the front() below against an empty list.
    ASSERT_EQ(seen.size(), 1u);
    const FakeRequest& req = seen.front();
    EXPECT_EQ(req.method, c.wantMethod);
    EXPECT_EQ(req.target, c.wantHubTarget);
    // The image must arrive byte for byte; for the fetching routes c.body is empty, so this also
    // checks that they send no body.
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("User-Agent"), "TELVO-Launcher/1.5.1");
    EXPECT_EQ(req.header("Content-Type"), c.wantType);
    // The nullopt branch demands that the header is missing, so a token sent with a fetch fails
    // the row.
    EXPECT_EQ(req.header("X-Telvo-Token"), c.wantToken ? std::optional(token) : std::nullopt);
    // That header is the session's alone.
    EXPECT_EQ(req.header("X-Telvo-Launcher"), std::nullopt);
  }
  // Clears the requests of the last row, so that the one counted below is the session's own.
  hubAnswers(FakeReply::ok(""));
  (void)hub().hubSession("Dr_Who_42");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().front().header("X-Telvo-Launcher"), "1.5.1");
}

TEST_F(RelayTest, SkinComesBackUncached) {
  hubAnswers(FakeReply::ok(kPNG, "image/png"));
  const ServerResponse got = apiSkinGet(hub(), pageRequest("GET", "/api/skin/get?nick=Steve&t=1"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, kPNG);
  EXPECT_EQ(got.header("Content-Type"), "image/png");
  // Without this header a browser could go on showing the old skin after a new one was uploaded.
  EXPECT_EQ(got.header("Cache-Control"), "no-store");

  const ServerResponse up = apiSkinUpload(hub(), pageRequest("POST", "/api/skin/upload?nick=Steve", kPNG));
  EXPECT_EQ(up.status, 200);
  // The hub still answers with the PNG bytes set above, so "ok" is the route's own word: a
  // successful skin upload does not pass the hub's body on.
  EXPECT_EQ(up.body, "ok");
}

TEST_F(RelayTest, UploadSizeBoundaries) {
  struct Case {
    std::string name;
    Route route;
    std::string target;
    // The limits are inclusive and counted in binary units: 3 * 1024 * 1024 = 3145728 and 300 *
    // 1024 = 307200 bytes still pass, one byte more gives 413.
    size_t size;
    int wantStatus;
    std::string wantBody;
  };
  const Case cases[] = {
      {"flag of exactly 3 MiB", apiFlagUpload, "/api/flag/upload?nick=Steve", 3145728, 200, "stored"},
      {"flag one byte more", apiFlagUpload, "/api/flag/upload?nick=Steve", 3145729, 413, "Файл больше 3 МБ\n"},
      {"skin of 300 KiB", apiSkinUpload, "/api/skin/upload?nick=Steve", 307200, 200, "ok"},
      {"skin one byte more", apiSkinUpload, "/api/skin/upload?nick=Steve", 307201, 413,
       "Файл скина больше 300 КБ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same answer shows the difference between the routes: the flag upload hands "stored" on
    // to the page, the skin upload replaces it with "ok".
    hubAnswers(FakeReply::ok("stored", "text/plain"));
    const std::string body(c.size, 'f');
    const ServerResponse got = c.route(hub(), pageRequest("POST", c.target, body));
    EXPECT_EQ(got.status, c.wantStatus);
    EXPECT_EQ(got.body, c.wantBody);
    if (c.wantStatus == 200) {
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests().front().body.size(), c.size);  // whole, never cut
    } else {
      // A file over the limit is refused before anything is sent, so the hub never sees part of
      // it.
      EXPECT_EQ(server.total(), 0);
    }
  }
}

// {"u":{"u":...{"u":1}...}} with levels objects.
std::string deepObject(size_t levels) {
  std::string text;
  // Opens one object per level; the innermost value 1 is not counted as a level. With levels = 2
  // the result is {"u":{"u":1}}, so kMaxDepth and kMaxDepth + 1 fall exactly on the two sides of
  // the limit.
  for (size_t i = 0; i < levels; ++i) text += R"({"u":)";
  return text + "1" + std::string(levels, '}');
}

TEST_F(RelayTest, FlagReplies) {
  const std::string base = server.url("/hub");
  struct Case {
    std::string name;
    std::string hubBody;
    std::string wantBody;
    // Shows which way the reply took: application/json for an object that was parsed and written
    // again, text/plain for bytes passed through.
    std::string wantType;
  };
  const Case cases[] = {
      {"loopback address made public", R"({"url":"http://127.0.0.1:8123/flags/ru_42.png"})",
       R"({"url":")" + base + "/flags/ru_42.png\"}\n", "application/json"},
      {"other keys kept in order, only the first /flags/ counts",
       R"({"ok":true,"url":"http://127.0.0.1/x/flags/a/flags/b.png","name":"<Русь>"})",
       R"({"ok":true,"url":")" + base + R"(/flags/a/flags/b.png","name":"\u003cРусь\u003e"})" "\n",
       "application/json"},
      {"public address left alone", R"({"url":"https://map.example/flags/a.png"})",
       "{\"url\":\"https://map.example/flags/a.png\"}\n", "application/json"},
      {"loopback without /flags/ left alone", R"({"url":"http://127.0.0.1:8123/img/a.png"})",
       "{\"url\":\"http://127.0.0.1:8123/img/a.png\"}\n", "application/json"},
      {"/flags/ at the very start left alone", R"({"url":"/flags/127.0.0.1.png"})",
       "{\"url\":\"/flags/127.0.0.1.png\"}\n", "application/json"},
      {"url not a string", R"({"url":127001})", "{\"url\":127001}\n", "application/json"},
      {"no url", R"({"id":1})", "{\"id\":1}\n", "application/json"},
      {"not JSON passes through", "stored as ru.png", "stored as ru.png", "text/plain; charset=utf-8"},
      {"a JSON array passes through", R"(["http://127.0.0.1/flags/a.png"])", R"(["http://127.0.0.1/flags/a.png"])",
       "text/plain; charset=utf-8"},
      {"JSON with trailing bytes passes through", "{\"url\":\"x\"} tail", "{\"url\":\"x\"} tail",
       "text/plain; charset=utf-8"},
      {"an object nested as deep as we rewrite", deepObject(json::kMaxDepth), deepObject(json::kMaxDepth) + "\n",
       "application/json"},
      {"an object nested deeper passes through", deepObject(json::kMaxDepth + 1), deepObject(json::kMaxDepth + 1),
       "text/plain; charset=utf-8"},
      {"32,000 levels within 64 KiB pass through", std::string(32000, '[') + std::string(32000, ']'),
       std::string(32000, '[') + std::string(32000, ']'), "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hub labels every body as JSON, the plain text too, so the type the page gets must come
    // from the content and not from the hub's header.
    hubAnswers(FakeReply::ok(c.hubBody, "application/json"));
    const ServerResponse got = apiFlagUpload(hub(), pageRequest("POST", "/api/flag/upload?nick=Steve", kPNG));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, c.wantBody);
    EXPECT_EQ(got.header("Content-Type"), c.wantType);
  }
}

TEST(PublicFlagURL, NeedsABase) {
  // With no base there is nothing to put in front of the path, so the loopback address is returned
  // unchanged instead of being cut down to /flags/a.png.
  EXPECT_EQ(publicFlagURL("http://127.0.0.1:1/flags/a.png", {}), "http://127.0.0.1:1/flags/a.png");
  // Of several bases the first one is used; the loopback base after it plays no part in the
  // result.
  EXPECT_EQ(publicFlagURL("http://127.0.0.1:1/flags/a.png", {"https://map.example", "http://127.0.0.1:80"}),
            "https://map.example/flags/a.png");
}

}  // namespace
}  // namespace telvo::companion
