// SPDX-License-Identifier: MIT
#include "platform/safe_join.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(JoinInside, KeepsOutsideNamesInside) {
  const fs::path base = u8path("data/игра");
  struct Case {
    std::string rel;
    std::string want;  // generic form below base; "!" for refused
  };
  std::vector<Case> cases = {
      {"mods/a.jar", "mods/a.jar"},
      {"mods\\a.jar", "mods/a.jar"},
      {"a/./b//c", "a/b/c"},
      {"a/b/../c", "a/c"},
      {"a/..", ""},
      {"", ""},
      {".", ""},
      {"dir/", "dir"},
      {"моды/файл.jar", "моды/файл.jar"},
      {"...hidden", "...hidden"},
      {"nul-not-a-device.txt", "nul-not-a-device.txt"},
      {"..", "!"},
      {"../x", "!"},
      {"a/../../x", "!"},
      {"a\\..\\..\\x", "!"},
      {"/etc/passwd", "!"},
      {"\\Windows\\x", "!"},
      {"\\\\server\\share\\x", "!"},
      {"//server/share/x", "!"},
      {"C:x", "!"},
      {"C:\\x", "!"},
      {"c:/x", "!"},
      {"a/b:stream", "!"},
      {"a/...", "!"},
      {"a/.. /x", "!"},
      {"a/. ./x", "!"},
      {"CON", "!"},
      {"a/nul.txt", "!"},
      {"a/Com1.log", "!"},
      {"lpt9", "!"},
      {"conin$", "!"},
      {std::string("a\0b", 3), "!"},
      // Windows drops a trailing dot or blank, so these would land under
      // another name than the one checked ("evil.jar").
      {"mods/evil.jar.", "!"},
      {"mods/evil2.jar ", "!"},
      {"mods./x.jar", "!"},
      {"mods /x.jar", "!"},
      {"mods/two..dots.jar", "mods/two..dots.jar"},
      {"mods/ lead.jar", "mods/ lead.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = joinInside(base, c.rel);
    if (c.want == "!") {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.want.empty() ? base : base / u8path(c.want));
  }
}

}  // namespace
}  // namespace telvo::platform
