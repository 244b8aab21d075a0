// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>

#include "app/shared.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "support/env_guard.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;

TEST(Paths, DataDirectoryFollowsAppData) {
  support::EnvGuard env;
  struct Case {
    const char* name;
    std::string appData;
    fs::path want;
  };
  std::vector<Case> cases = {
      {"unset", "", fs::path(".telvo")},
      {"set", "some-root", fs::path("some-root") / ".telvo"},
      {"Cyrillic user", "Пользователи/Иван", u8path("Пользователи/Иван") / ".telvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.set("APPDATA", c.appData);
    auto p = computePaths();
    EXPECT_EQ(p.data, c.want);
    EXPECT_EQ(p.game, c.want / "game");
    EXPECT_EQ(p.cache, c.want / "cache");
  }
}

TEST(Paths, FoldersAndLogUnderNonAsciiRoot) {
  support::EnvGuard env;
  fs::path root = fs::temp_directory_path() / u8path("telvo-тест-Иван");
  std::error_code ec;
  fs::remove_all(root, ec);
  env.set("APPDATA", pathString(root));
  auto p = computePaths();
  createFolders(p);
  EXPECT_TRUE(fs::is_directory(p.game));
  EXPECT_TRUE(fs::is_directory(p.cache));

  // Two starts: the second truncates, so the log holds only its own run.
  for (const char* run : {"first run", "second run"}) {
    ASSERT_TRUE(openLog(p.data / "launcher.log"));
    logf("TELVO launcher {}, data {}, manifest {}", "1.5.1", pathString(p.data), quoteText(run));
  }
  std::ifstream in(p.data / "launcher.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find(pathString(p.data) + ", manifest \"second run\"\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // Later lines go to standard error once the file is gone from our hands.
  ASSERT_TRUE(openLog(fs::temp_directory_path() / "telvo-test-other.log"));
  fs::remove_all(root, ec);
}

TEST(Log, StampAndQuoting) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 31;
  tm.tm_isdst = -1;
  EXPECT_EQ(logStamp(std::mktime(&tm)), "2025/03/07 09:05:31");

  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:8100/pack/manifest.json", "\"http://127.0.0.1:8100/pack/manifest.json\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"Иван", "\"Иван\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.want);
}

}  // namespace
}  // namespace telvo::app
