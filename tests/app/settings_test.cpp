// SPDX-License-Identifier: MIT
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/sandbox.hpp"
#include "support/system.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;
using support::readFile;
using support::writeFile;

Settings defaults() { return Settings{}; }
Settings with(std::string nick, std::int64_t ram, bool autoJoin, std::optional<bool> lite) {
  return Settings{std::move(nick), ram, autoJoin, lite};
}

class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() : paths{box.root(), box / "game", box / "cache"} {}

  net::ServerResponse post(const std::string& body) {
    Router router;
    auto http = net::makeHttpClient();
    Context ctx{paths, shared, *http, Endpoints{}, Desktop{}};
    addSettingsRoute(router, ctx);
    auto req = net::ServerRequest::fromTarget("POST", "/api/settings");
    req->body = body;
    return router.handle(*req);
  }

  support::Sandbox box{"settings"};
  Paths paths;
  SharedState shared;
};

TEST(Nick, Pattern) {
  struct Case {
    std::string nick;
    bool valid;
  };
  std::vector<Case> cases = {
      {"Steve", true},
      {"a_1", true},
      {"abcdefghijklmnop", true},   // 16
      {"ABC_xyz_0123", true},
      {"ab", false},
      {"abcdefghijklmnopq", false},  // 17
      {"Иван", false},
      {"Стив_123", false},
      {"a b", false},
      {"x-y", false},
      {"Steve\n", false},
      {"Steve\r\n", false},
      {"\nSteve", false},
      {"", false},
      {std::string("abc\0def", 7), false},
      {"abc.def", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    EXPECT_EQ(nickValid(c.nick), c.valid);
  }
}

TEST_F(SettingsFile, LoadKeepsWhatFits) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    Settings want;
  };
  std::vector<Case> cases = {
      {"no file", std::nullopt, defaults()},
      {"empty file", "", defaults()},
      {"cut short", "{\"nick\": \"Steve\", \"ram\": 40", defaults()},
      {"not JSON", "nick=Steve", defaults()},
      {"array", "[1,2]", defaults()},
      {"text", "\"Steve\"", defaults()},
      {"null", "null", defaults()},
      {"trailing garbage", "{\"nick\":\"Steve\"} x", defaults()},
      {"all keys", R"({"nick":"Steve","ram":8192,"autojoin":false,"lite":true})", with("Steve", 8192, false, true)},
      {"lite false", R"({"lite":false})", with("", 6144, true, false)},
      {"unknown keys ignored", R"({"nick":"Steve","theme":"dark","ram":{"x":1}})", with("Steve", 6144, true, {})},
      {"memory below 2048", R"({"ram":1024})", with("", 6144, true, {})},
      {"memory 2047", R"({"ram":2047})", with("", 6144, true, {})},
      {"memory 2048", R"({"ram":2048})", with("", 2048, true, {})},
      {"negative memory", R"({"ram":-4096})", with("", 6144, true, {})},
      {"large memory kept", R"({"ram":65536})", with("", 65536, true, {})},
      {"fractional memory keeps default, rest applies", R"({"nick":"Steve","ram":4096.5,"autojoin":false})",
       with("Steve", 6144, false, {})},
      {"memory written as float", R"({"ram":4096.0,"lite":false})", with("", 6144, true, false)},
      {"quoted memory", R"({"ram":"4096","nick":"Alex"})", with("Alex", 6144, true, {})},
      {"memory beyond 64 bits", R"({"ram":99999999999999999999,"nick":"Alex"})", with("Alex", 6144, true, {})},
      {"quoted bool", R"({"autojoin":"false","lite":"true","nick":"Alex"})", with("Alex", 6144, true, {})},
      {"numeric nick", R"({"nick":5,"ram":3000})", with("", 3000, true, {})},
      {"null values keep defaults", R"({"nick":null,"ram":null,"autojoin":null,"lite":null})", defaults()},
      {"last duplicate wins", R"({"nick":"One","nick":"Two"})", with("Two", 6144, true, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(settingsPath(paths), ec);
    if (c.file) writeFile(settingsPath(paths), *c.file);
    EXPECT_EQ(loadSettings(paths), c.want);
  }
}

TEST_F(SettingsFile, RouteStoresExactBytes) {
  struct Case {
    const char* name;
    std::string body;
    std::string file;
  };
  std::vector<Case> cases = {
      {"all keys", R"({"nick":"Steve","ram":8192,"autojoin":true,"lite":true})",
       "{\n  \"nick\": \"Steve\",\n  \"ram\": 8192,\n  \"autojoin\": true,\n  \"lite\": true\n}"},
      {"only nick: the rest is empty, memory raised", R"({"nick":"ab"})",
       "{\n  \"nick\": \"ab\",\n  \"ram\": 2048,\n  \"autojoin\": false\n}"},
      {"memory 1024 raised to 2048", R"({"nick":"Steve","ram":1024,"autojoin":true})",
       "{\n  \"nick\": \"Steve\",\n  \"ram\": 2048,\n  \"autojoin\": true\n}"},
      {"no upper limit", R"({"ram":1000000})", "{\n  \"nick\": \"\",\n  \"ram\": 1000000,\n  \"autojoin\": false\n}"},
      {"lite false is written", R"({"nick":"Steve","ram":4096,"autojoin":true,"lite":false})",
       "{\n  \"nick\": \"Steve\",\n  \"ram\": 4096,\n  \"autojoin\": true,\n  \"lite\": false\n}"},
      {"nick not checked, markup escaped", R"({"nick":"<b>&Иван"})",
       "{\n  \"nick\": \"\\u003cb\\u003e\\u0026Иван\",\n  \"ram\": 2048,\n  \"autojoin\": false\n}"},
      {"quotes and control characters", "{\"nick\":\"a\\\"b\\\\c\\n\"}",
       "{\n  \"nick\": \"a\\\"b\\\\c\\n\",\n  \"ram\": 2048,\n  \"autojoin\": false\n}"},
      {"null body stores the empty record", "null", "{\n  \"nick\": \"\",\n  \"ram\": 2048,\n  \"autojoin\": false\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(readFile(settingsPath(paths)), c.file);
  }
  if (!support::kWindows) {
    auto perms = fs::status(settingsPath(paths)).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms(0644));
  }
  // Nothing is left beside the file.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(box.root())) {
    EXPECT_EQ(e.path().filename(), "launcher.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, RouteIgnoresBadBodies) {
  const std::string before = "{\n  \"nick\": \"Steve\",\n  \"ram\": 8192,\n  \"autojoin\": true,\n  \"lite\": true\n}";
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not JSON", "nick=Steve"},
      {"cut short", R"({"nick":"ab","ram":)"},
      {"array", R"([{"nick":"ab"}])"},
      {"text", R"("ab")"},
      {"number", "42"},
      {"quoted memory", R"({"nick":"ab","ram":"4096"})"},
      {"fractional memory", R"({"nick":"ab","ram":4096.5})"},
      {"memory beyond 64 bits", R"({"nick":"ab","ram":18446744073709551616})"},
      {"numeric nick", R"({"nick":12345})"},
      {"quoted bool", R"({"nick":"ab","autojoin":"true"})"},
      {"lite as number", R"({"nick":"ab","lite":0})"},
      {"trailing garbage", R"({"nick":"ab"}})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    writeFile(settingsPath(paths), before);
    auto r = post(body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(readFile(settingsPath(paths)), before);
  }
}

TEST_F(SettingsFile, SavedChoicesLoadBack) {
  std::vector<Settings> cases = {
      with("Steve", 8192, false, false),
      with("a_1", 2048, true, true),
      with("", 6144, true, std::nullopt),
      with("Иван <&>", 3072, false, std::nullopt),
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s.Nick);
    saveSettings(paths, s);
    EXPECT_EQ(loadSettings(paths), s);
  }
}

TEST_F(SettingsFile, FailedWriteIsDropped) {
  // The data directory is a file here, so nothing can be written below it.
  writeFile(box / "blocked", "x");
  Paths blocked{box / "blocked", box / "blocked/game", box / "blocked/cache"};
  saveSettings(blocked, with("Steve", 4096, true, {}));
  EXPECT_EQ(readFile(box / "blocked"), "x");
  EXPECT_EQ(loadSettings(blocked), defaults());
}

TEST_F(SettingsFile, ReadersNeverSeeHalfAFile) {
  // A long nick makes a torn write likely to show if the file were written in
  // place.
  const Settings a = with(std::string(4000, 'a'), 4096, true, true);
  const Settings b = with(std::string(9000, 'b'), 8192, false, false);
  saveSettings(paths, a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto s = loadSettings(paths);
        if (s != a && s != b) ++torn;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 200; ++i) saveSettings(paths, i % 2 ? a : b);
  while (reads < 50) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // Every write went through (the last one wrote a).
  EXPECT_EQ(loadSettings(paths), a);
}

}  // namespace
}  // namespace telvo::app
