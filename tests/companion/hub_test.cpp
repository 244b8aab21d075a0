// SPDX-License-Identifier: MIT
// The hub client: where requests go, which answers end the search, the
// per-nickname tokens and the session with its heartbeat.
#include "companion/hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "fakes/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"

namespace telvo::companion {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;

TEST(HubBases, FromTheMapAddress) {
  struct Case {
    std::string mapURL;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"http://play.example:8123/", {"http://play.example:8123", "http://127.0.0.1:8123"}},
      {"https://map.example/hub/path//", {"https://map.example/hub/path", "http://127.0.0.1:80"}},
      {"http://[::1]:9000", {"http://[::1]:9000", "http://127.0.0.1:9000"}},
      {"map.example", {"map.example", "http://127.0.0.1:80"}},
      {"", {}},
      {"http://map.example:port/", {}},  // not an address
      {"http://map .example/", {}},
      {"http://map.example/%zz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mapURL);
    pack::Manifest m;
    m.MapURL = c.mapURL;
    EXPECT_EQ(hubBases(&m), c.want);
  }
  EXPECT_EQ(hubBases(nullptr), std::vector<std::string>{});
}

class HubTest : public ::testing::Test {
 protected:
  // The map address carries the path /first, so the first base and the
  // loopback base reach the same fake under different paths.
  void useMap(const std::string& mapURL) {
    auto m = std::make_shared<pack::Manifest>();
    m->MapURL = mapURL;
    std::lock_guard lk(mu);
    manifest = m;
  }
  Hub hub() {
    return Hub(*http, [this] {
      std::lock_guard lk(mu);
      return manifest;
    }, box.root());
  }
  std::string tokens() const { return support::readFile(box / "skin-tokens.json"); }

  support::Sandbox box{"хаб"};
  FakeServer server;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  std::mutex mu;
  std::shared_ptr<const pack::Manifest> manifest;
};

TEST_F(HubTest, OnlyGatewayAndTransportFailuresMoveOnToTheLoopbackBase) {
  struct Case {
    std::string name;
    FakeReply first;
    int wantStatus;  // 0: an error
    bool loopbackTried;
  };
  FakeReply reset = FakeReply::ok("x");
  reset.resetAfter = 0;
  const Case cases[] = {
      {"ok", FakeReply::ok("first"), 200, false},
      {"404 is an answer", FakeReply::code(404, "no"), 404, false},
      {"500 is an answer", FakeReply::code(500, "broken"), 500, false},
      {"403 is an answer", FakeReply::code(403, "banned"), 403, false},
      {"502", FakeReply::code(502), 201, true},
      {"504", FakeReply::code(504), 201, true},
      {"connection reset", reset, 201, true},
  };
  useMap(server.url("/first/"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.route("/first/api/x", [&](const FakeRequest&) { return c.first; });
    server.route("/api/x", [](const FakeRequest& req) { return FakeReply::code(201, "loopback:" + req.body); });
    auto r = hub().hubDo("POST", "/api/x?nick=a", "the body", {{"x-telvo-token", "t"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, c.wantStatus);
    EXPECT_EQ(server.count("/api/x"), c.loopbackTried ? 1 : 0);
    for (const auto& req : server.requests()) {
      EXPECT_EQ(req.body, "the body");  // resent whole on the second attempt
      EXPECT_EQ(req.header("User-Agent"), "TELVO-Launcher/1.5.1");
      EXPECT_EQ(req.header("X-Telvo-Token"), "t");
      EXPECT_EQ(req.target.substr(req.target.find('?')), "?nick=a");
    }
    if (c.loopbackTried) {
      EXPECT_EQ(r->body, "loopback:the body");
    }
  }
}

// The player's token goes to the hub's own host only.
TEST(HubToken, WhereARedirectMayTakeIt) {
  struct Case {
    const char* from;
    const char* to;
    bool keeps;
  } cases[] = {
      {"http://hub.example/api/x", "http://hub.example/api/y", true},
      {"http://hub.example/api/x", "http://HUB.example/y", true},
      {"http://hub.example:80/a", "http://hub.example/b", true},
      {"http://hub.example/a", "https://hub.example/b", true},  // an upgrade
      {"https://hub.example/a", "https://hub.example/b", true},
      {"https://hub.example/a", "http://hub.example/b", false},  // down to plain text
      {"http://hub.example/a", "http://other.example/b", false},
      {"http://hub.example/a", "http://hub.example.evil/b", false},
      {"http://hub.example:8080/a", "http://hub.example:9090/b", false},
      {"http://hub.example:8080/a", "https://hub.example:8443/b", false},
      {"http://hub.example/a", "file:///etc/passwd", false},
      {"http://hub.example/a", "not an address at all \x01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(tokenMayFollow(c.from, c.to), c.keeps);
  }
}

TEST_F(HubTest, TokenStaysOnTheHubsHost) {
  // "localhost" and "127.0.0.1" reach one fake under two host names.
  const std::string otherHost = "http://localhost:" + std::to_string(server.port());
  struct Case {
    std::string name;
    std::string map;
    FakeReply first;          // the answer at the map's base
    std::string landed;       // where the request ends
    bool tokenThere;
  };
  const Case cases[] = {
      {"redirect on the same host", server.url("/first/"), FakeReply::redirect("/same/api/x", 307), "/same/api/x", true},
      {"redirect to another host", server.url("/first/"), FakeReply::redirect(otherHost + "/other/api/x", 307),
       "/other/api/x", false},
      {"and back again: gone for good", server.url("/first/"),
       FakeReply::redirect(otherHost + "/back", 307), "/same/api/x", false},
      {"loopback fallback, map on this machine", server.url("/first/"), FakeReply::code(502), "/api/x", true},
      // 0.0.0.0 reaches the fake on this machine, but does not name it: the
      // map is somewhere else. The fallback still carries the token: it is
      // how a launcher on the server's own machine reaches a hub that
      // checks tokens.
      {"loopback fallback, map elsewhere", "http://0.0.0.0:" + std::to_string(server.port()) + "/first/",
       FakeReply::code(502), "/api/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    useMap(c.map);
    server.route("/first/api/x", [&](const FakeRequest&) { return c.first; });
    server.route("/back", [&](const FakeRequest&) { return FakeReply::redirect(server.url("/same/api/x"), 307); });
    for (const char* end : {"/same/api/x", "/other/api/x", "/api/x"})
      server.route(end, [](const FakeRequest&) { return FakeReply::ok("landed"); });
    auto r = hub().hubDo("POST", "/api/x", "b", {{"x-telvo-token", "secret"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "landed");
    EXPECT_EQ(server.count(c.landed), 1);
    for (const auto& req : server.requests()) {
      SCOPED_TRACE(req.target);
      if (req.path == "/first/api/x") {
        EXPECT_EQ(req.header("X-Telvo-Token"), "secret");
      } else if (req.path == c.landed) {
        EXPECT_EQ(req.header("X-Telvo-Token").has_value(), c.tokenThere);
      } else {
        EXPECT_FALSE(req.header("X-Telvo-Token").has_value());
      }
    }
  }
}

TEST_F(HubTest, FailuresOfEveryBase) {
  auto h = hub();
  auto none = h.hubDo("GET", "/api/fame", "", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoHub);

  server.route("/", [](const FakeRequest&) { return FakeReply::code(504); });
  useMap(server.url("/"));
  auto gateway = h.hubDo("GET", "/api/fame", "", {});
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().message, "HTTP 504");
  EXPECT_EQ(server.total(), 2);
}

TEST_F(HubTest, TokensArePerCaseFoldedNickAndKept) {
  auto h = hub();
  const std::string steve = h.skinToken("Steve");
  EXPECT_EQ(steve.size(), 48u);
  EXPECT_EQ(steve.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h.skinToken("steve"), steve);
  const std::string alex = h.skinToken("Alex");
  EXPECT_NE(alex, steve);
  // Two-space indentation, lower-case keys.
  EXPECT_EQ(tokens(), "{\n  \"alex\": \"" + alex + "\",\n  \"steve\": \"" + steve + "\"\n}");
  if (!support::kWindows) {
    EXPECT_EQ(fs::status(box / "skin-tokens.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(HubTest, TokenFileTroubleNeverFails) {
  struct Case {
    std::string name;
    std::string file;
    bool otherKept;
  };
  const Case cases[] = {
      {"short value replaced", R"({"steve": "123456789012345", "alex": "aaaaaaaaaaaaaaaaaaaa"})", true},
      {"value of the wrong type", R"({"steve": 12, "alex": "aaaaaaaaaaaaaaaaaaaa"})", true},
      {"malformed file", R"({"alex": "aaaaaaaaaaaaaaaaaaaa")", false},
      {"not an object", R"(["aaaaaaaaaaaaaaaaaaaa"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::writeFile(box / "skin-tokens.json", c.file);
    const std::string t = hub().skinToken("STEVE");
    EXPECT_EQ(t.size(), 48u);
    auto doc = json::parse(tokens());
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["steve"], t);
    EXPECT_EQ(doc->contains("alex"), c.otherKept);
    // A file that does not parse still holds the other players' tokens: it
    // is kept beside, byte for byte, never written over.
    std::vector<std::string> kept;
    for (const auto& f : support::filesUnder(box.root()))
      if (f.starts_with("skin-tokens.json.broken-")) kept.push_back(f);
    EXPECT_EQ(kept.size(), c.otherKept ? 0u : 1u);
    if (!kept.empty()) { EXPECT_EQ(support::readFile(box / kept[0]), c.file); }
    for (const auto& f : kept) fs::remove(box / f);
  }

  // A token file that cannot be read (here a folder in its place) is moved
  // aside with what it holds, and the new table is kept from then on.
  fs::remove(box / "skin-tokens.json");
  fs::create_directories(box / "skin-tokens.json" / "in the way");
  support::LogCapture log;
  const std::string a = hub().skinToken("steve"), b = hub().skinToken("steve");
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a, b);
  bool keptAside = false;
  for (const auto& e : fs::directory_iterator(box.root()))
    keptAside |= pathString(e.path().filename()).starts_with("skin-tokens.json.broken-") &&
                 fs::is_directory(e.path() / "in the way");
  EXPECT_TRUE(keptAside);
}

TEST_F(HubTest, FirstCallsAtOnceAgreeOnOneToken) {
  auto h = hub();
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = h.skinToken(i % 2 ? "Steve" : "steve"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
}

FakeReply cut(FakeReply r, size_t after) {
  r.truncateAfter = after;
  return r;
}

TEST_F(HubTest, SessionAnswers) {
  struct Case {
    std::string name;
    FakeReply reply;
    SessionAnswer want;
    std::string logged;
  };
  const std::string longReason(5000, 'x');
  const Case cases[] = {
      {"accepted", FakeReply::code(200, "welcome"), {"", true}, ""},
      {"refused with a reason", FakeReply::code(403, "  Вы забанены до пятницы \r\n"), {"Вы забанены до пятницы", false}, ""},
      {"refused without one", FakeReply::code(403, " \n\t "), {"", false}, ""},
      {"reason cut at 4096 bytes", FakeReply::code(403, " " + longReason), {std::string(4095, 'x'), false}, ""},
      {"anything else lets the game start", FakeReply::code(500, "oops"), {"", true}, "session: HTTP 500 oops"},
      {"a refusal of 17 MiB is still one", FakeReply::code(403, std::string(17u << 20, 'y')),
       {std::string(4096, 'y'), false}, ""},
      {"a refusal cut mid-body is still one", cut(FakeReply::code(403, "нет" + longReason), 6), {"нет", false}, ""},
      {"a refusal cut before its body is still one", cut(FakeReply::code(403, longReason), 0), {"", false}, ""},
  };
  useMap(server.url("/"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.route("/api/session", [&](const FakeRequest&) { return c.reply; });
    support::LogCapture log;
    auto got = hub().hubSession("Dr_Who_42");
    EXPECT_EQ(got.reason, c.want.reason);
    EXPECT_EQ(got.proceed, c.want.proceed);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/session?nick=Dr_Who_42");
    EXPECT_EQ(req.header("X-Telvo-Launcher"), "1.5.1");
    EXPECT_EQ(req.header("X-Telvo-Token"), hub().skinToken("dr_who_42"));
    if (!c.logged.empty()) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
}

TEST_F(HubTest, NoHubLetsTheGameStart) {
  support::LogCapture log;
  auto got = hub().hubSession("Steve");
  EXPECT_TRUE(got.proceed);
  EXPECT_EQ(got.reason, "");
  EXPECT_NE(log.text().find("session: hub unreachable: адрес сервера скинов не настроен"), std::string::npos);
}

TEST_F(HubTest, HeartbeatRepeatsEachMinuteWhileTheGameRuns) {
  useMap(server.url("/"));
  server.route("/api/session", [](const FakeRequest&) { return FakeReply::code(200); });
  std::atomic<bool> running{true};
  std::vector<Clock::duration> slept;
  const TimeSource time{.now = [] { return Clock::now(); },
                        .sleep = [&](Clock::duration d) {
                          slept.push_back(d);
                          if (slept.size() == 3) running = false;  // the game ends during the third minute
                        }};
  sessionHeartbeat(hub(), "Steve", running, time);
  EXPECT_EQ(server.count("/api/session"), 2);
  EXPECT_EQ(slept, std::vector<Clock::duration>(3, std::chrono::minutes(1)));

  // A game that has already ended: no request at all.
  server.reset();
  slept.clear();
  sessionHeartbeat(hub(), "Steve", running, time);
  EXPECT_EQ(server.total(), 0);
  EXPECT_TRUE(slept.empty());
}

}  // namespace
}  // namespace telvo::companion
