// SPDX-License-Identifier: MIT
#include "app/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/assets.hpp"

namespace telvo::app {
namespace {

using net::ServerRequest;
using net::ServerResponse;

// A launcher context whose desktop only records what it was asked to do.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> folders;
  std::vector<int> exits;
  std::chrono::steady_clock::time_point exitAt;
};

class Routes : public ::testing::Test {
 protected:
  Routes() : http(net::makeHttpClient()) {
    paths = {"data-dir", "data-dir/game", "data-dir/cache"};
    Desktop d;
    d.openUrl = [this](const std::string& u) {
      std::lock_guard lk(rec.mu);
      rec.urls.push_back(u);
    };
    d.openFolder = [this](const std::filesystem::path& p) {
      std::lock_guard lk(rec.mu);
      rec.folders.push_back(p);
    };
    d.exit = [this](int code) {
      std::lock_guard lk(rec.mu);
      rec.exits.push_back(code);
      rec.exitAt = std::chrono::steady_clock::now();
      rec.cv.notify_all();
    };
    Context ctx{paths, shared, *http, Endpoints{}, d};
    addShellRoutes(router, ctx);
  }

  ServerResponse get(const std::string& target) {
    auto req = ServerRequest::fromTarget("GET", target);
    EXPECT_TRUE(req) << target;
    return router.handle(*req);
  }

  Paths paths;
  SharedState shared;
  std::unique_ptr<net::HttpClient> http;
  Router router;
  Recorder rec;
};

TEST_F(Routes, StaticFilesAndPage) {
  const std::string page(*findAsset("index.html"));
  struct Case {
    std::string target;
    int status;
    std::string type;  // empty: not checked
    std::string body;  // empty: not checked
  };
  std::vector<Case> cases = {
      {"/", 200, "text/html; charset=utf-8", page},
      {"/favicon.ico", 200, "text/html; charset=utf-8", page},
      {"/api/nothing", 200, "text/html; charset=utf-8", page},
      {"/index.html?x=1", 200, "text/html; charset=utf-8", page},
      {"/fonts/cinzel.woff", 200, "font/woff", std::string(*findAsset("fonts/cinzel.woff"))},
      {"/fonts/manrope.woff", 200, "font/woff", ""},
      {"/fonts/csc.woff2", 200, "font/woff2", ""},
      {"/fonts/cg.woff2", 200, "font/woff2", ""},
      {"/img/logo.webp", 200, "image/webp", std::string(*findAsset("img/logo.webp"))},
      {"/img/bg3.webp", 200, "image/webp", ""},
      {"/fonts/img/logo.webp", 404, "", ""},
      {"/img/cinzel.woff", 404, "", ""},
      {"/img/../index.html", 404, "", ""},
      {"/img/%2e%2e/index.html", 404, "", ""},
      {"/img/..%2f..%2fetc/passwd", 404, "", ""},
      {"/fonts/../index.html", 404, "", ""},
      {"/fonts/", 404, "", ""},
      {"/img/", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.type.empty()) { EXPECT_EQ(r.header("Content-Type").value_or(""), c.type); }
    if (!c.body.empty()) { EXPECT_EQ(r.payload(), c.body); }
  }
}

TEST_F(Routes, OpenAddressOnlyForWebAddresses) {
  struct Case {
    std::string target;
    std::vector<std::string> opened;
  };
  std::vector<Case> cases = {
      {"/api/openurl?u=https%3A%2F%2Fmap.example%2F%3Fa%3D1%26b%3D2", {"https://map.example/?a=1&b=2"}},
      {"/api/openurl?u=http://x.example/", {"http://x.example/"}},
      {"/api/openurl?u=ftp://x.example/", {}},
      {"/api/openurl?u=HTTPS://x.example/", {}},
      {"/api/openurl?u=file:///C:/Windows/System32/calc.exe", {}},
      {"/api/openurl", {}},
      {"/api/openurl?u=", {}},
      {"/api/openurl?u=http://first/&u=https://second/", {"http://first/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    rec.urls.clear();
    auto r = get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(rec.urls, c.opened);
  }
}

TEST_F(Routes, OpenFolderLogsOrGame) {
  struct Case {
    std::string target;
    std::filesystem::path folder;
  };
  std::vector<Case> cases = {
      {"/api/open?what=logs", paths.data},
      {"/api/open", paths.game},
      {"/api/open?what=game", paths.game},
      {"/api/open?what=LOGS", paths.game},
      {"/api/open?what=logs%00", paths.game},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    rec.folders.clear();
    auto r = get(c.target);
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(rec.folders.size(), 1u);
    EXPECT_EQ(rec.folders[0], c.folder);
  }
}

TEST_F(Routes, QuitRepliesFirstAndEndsAfter200ms) {
  auto start = std::chrono::steady_clock::now();
  auto r = get("/api/quit");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  std::unique_lock lk(rec.mu);
  {
    // The reply comes back at once; the exit follows.
    EXPECT_TRUE(rec.exits.empty());
  }
  ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(5), [&] { return !rec.exits.empty(); }));
  EXPECT_EQ(rec.exits, std::vector<int>{0});
  EXPECT_GE(rec.exitAt - start, std::chrono::milliseconds(200));
}

const std::string kKey = "0123456789abcdef0123456789abcdef";

ServerRequest headOf(const std::string& target, net::Headers headers) {
  auto req = *ServerRequest::fromTarget("GET", target);
  req.headers = std::move(headers);
  return req;
}

TEST(LoopbackGuard, RefusesForeignHostsAndOtherSites) {
  const auto check = guardLoopback(51234, kKey);
  const std::pair<std::string, std::string> key{"X-Telvo-Key", kKey};
  struct Case {
    const char* name;
    std::string target;
    net::Headers headers;
    int status;  // 0: let through
  };
  std::vector<Case> cases = {
      {"own address", "/api/quit", {{"Host", "127.0.0.1:51234"}, key}, 0},
      {"localhost", "/api/quit", {{"Host", "LocalHost:51234"}, key}, 0},
      {"page itself, same origin", "/api/play", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:51234"}, key}, 0},
      {"typed into the address bar", "/", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "none"}}, 0},
      {"the page without a key", "/", {{"Host", "127.0.0.1:51234"}}, 0},
      {"a font of the page", "/fonts/cg.woff2", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "same-origin"}}, 0},
      {"rebinding name", "/", {{"Host", "evil.example:51234"}}, 403},
      {"foreign host on api", "/api/quit", {{"Host", "evil.example"}, key}, 403},
      {"wrong port", "/api/quit", {{"Host", "127.0.0.1:80"}, key}, 403},
      {"no host", "/api/quit", {key}, 403},
      {"cross-site fetch", "/api/quit", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "cross-site"}, key}, 403},
      {"same-site but other port", "/api/quit", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "same-site"}, key}, 403},
      {"foreign origin", "/api/skin/upload", {{"Host", "127.0.0.1:51234"}, {"Origin", "http://evil.example"}, key}, 403},
      {"null origin", "/api/quit", {{"Host", "127.0.0.1:51234"}, {"Origin", "null"}, key}, 403},
      {"cross-site image probe", "/img/logo.webp", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"the page framed by another site", "/", {{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = check(headOf(c.target, c.headers));
    EXPECT_EQ(v.answer ? v.answer->status : 0, c.status);
    if (v.answer) { EXPECT_EQ(v.answer->header("Content-Type").value_or(""), "text/plain; charset=utf-8"); }
  }
}

// Every route of the API, asked as another program on the machine would
// (no key, a guessed key) and as the page does.
TEST(LoopbackGuard, ApiNeedsTheLaunchKey) {
  const auto check = guardLoopback(51234, kKey);
  const std::vector<std::string> routes = {
      "/api/state",        "/api/settings",     "/api/play",  "/api/update",    "/api/server",
      "/api/wiki",         "/api/openurl?u=x",  "/api/open",  "/api/quit",      "/api/skin/get?nick=a",
      "/api/skin/upload",  "/api/flag/upload",  "/api/chronicle?nick=a",        "/api/fame",
      "/api/no-such-route"};
  struct Key {
    const char* name;
    std::optional<std::string> value;
    bool through;
  };
  const Key keys[] = {
      {"no key", std::nullopt, false},
      {"empty key", "", false},
      {"wrong key", "0123456789abcdef0123456789abcdeF", false},
      {"key cut short", kKey.substr(0, 31), false},
      {"key and more", kKey + "0", false},
      {"the key", kKey, true},
  };
  for (const auto& route : routes) {
    for (const auto& k : keys) {
      SCOPED_TRACE(route + ", " + k.name);
      net::Headers h{{"Host", "127.0.0.1:51234"}, {"Sec-Fetch-Site", "same-origin"}};
      if (k.value) h.emplace_back("x-telvo-key", *k.value);
      const auto v = check(headOf(route, h));
      ASSERT_EQ(!v.answer, k.through);
      if (v.answer) {
        EXPECT_EQ(v.answer->status, 403);
        EXPECT_EQ(v.answer->body, "запрос отклонён: нет ключа\n");
      }
    }
  }
  // A launcher without a key lets nothing through.
  EXPECT_TRUE(guardLoopback(51234, "")(headOf("/api/state", {{"Host", "127.0.0.1:51234"}, {"X-Telvo-Key", ""}})).answer);
}

TEST(LoopbackGuard, BodyLimitsPerRouteBeforeTheBody) {
  const auto check = guardLoopback(51234, kKey);
  struct Case {
    std::string target, declared;
    int status;            // 0: let through
    std::string refusal;   // the route's own words
    std::uint64_t limit;
  };
  const Case cases[] = {
      {"/api/skin/upload", "307200", 0, "", 307200},
      {"/api/skin/upload", "307201", 413, "Файл скина больше 300 КБ\n", 0},
      {"/api/flag/upload", "3145728", 0, "", 3145728},
      {"/api/flag/upload", "3145729", 413, "Файл больше 3 МБ\n", 0},
      {"/api/flag/upload", "99999999999999999999999", 413, "Файл больше 3 МБ\n", 0},
      {"/api/settings", "100", 0, "", kSmallBodyLimit},
      // Declared beyond it: the server refuses before reading.
      {"/api/play", "70000", 0, "", kSmallBodyLimit},
      // Nothing outside the API takes a body: the page, its files and
      // unknown paths get none read, key or not (the server answers 413
      // to any that is declared or sent).
      {"/", "", 0, "", 0},
      {"/", "33554431", 0, "", 0},
      {"/img/logo.webp", "1", 0, "", 0},
      {"/no/such/thing", "1", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.declared);
    net::Headers h{{"Host", "127.0.0.1:51234"}, {"X-Telvo-Key", kKey}};
    if (!c.declared.empty()) h.emplace_back("Content-Length", c.declared);
    const auto v = check(headOf(c.target, h));
    EXPECT_EQ(v.answer ? v.answer->status : 0, c.status);
    if (v.answer) {
      EXPECT_EQ(v.answer->body, c.refusal);
    } else {
      EXPECT_EQ(v.bodyLimit, c.limit);
      // Only an API request with the key proves the page.
      EXPECT_EQ(v.trusted, c.target.starts_with("/api/"));
    }
  }
}

TEST(LaunchKey, RandomHexOfSixteenBytesComparedWhole) {
  const std::string a = makeLaunchKey(), b = makeLaunchKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(sameKey(a, a));
  EXPECT_FALSE(sameKey(b, a));
  EXPECT_FALSE(sameKey("", ""));
  EXPECT_FALSE(sameKey(a.substr(0, 31), a));
}

TEST_F(Routes, PageCarriesItsOwnPolicy) {
  const auto r = get("/");
  EXPECT_EQ(r.header("Content-Security-Policy"), std::string(kPagePolicy));
  EXPECT_NE(kPagePolicy.find("frame-ancestors 'none'"), std::string_view::npos);
}

TEST(Args, OnlyExactFlagsAfterTheProgramName) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  std::vector<Case> cases = {
      {{"telvo", "--autoplay"}, true},
      {{"telvo", "--updated", "--autoplay", "--autoplay"}, true},
      {{"telvo", "--autoplay=1"}, false},
      {{"telvo", "--AUTOPLAY"}, false},
      {{"telvo", " --autoplay"}, false},
      {{"--autoplay"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(hasArg(c.args, "--autoplay"), c.want);
  }
}

}  // namespace
}  // namespace telvo::app
