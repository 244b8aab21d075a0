// SPDX-License-Identifier: MIT
// Text that other programs print: telling UTF-8 from a legacy code page.
#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "platform/text.hpp"
#include "support/system.hpp"

namespace telvo::platform {
namespace {

TEST(ValidUTF8, WellFormedOnly) {
  struct Case {
    std::string name, bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ASCII", "Access is denied\r\n", true},
      {"Cyrillic", "Отказано в доступе", true},
      {"four bytes", "\xF0\x9F\x8E\xAE", true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"Windows-1251", "\xCE\xF2\xEA\xE0\xE7\xE0\xED\xEE", false},
      {"stray continuation", "a\x80", false},
      {"cut at the end", "\xD0", false},
      {"cut before the end", "\xE2\x82", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"not a lead byte", "\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validUTF8(c.bytes), c.valid);
  }
}

TEST(ProgramText, UTF8StaysOtherBytesBecomeText) {
  const std::string utf8 = "java.nio.file.AccessDeniedException: C:\\игра: Отказано в доступе\n";
  EXPECT_EQ(programText(utf8), utf8);
  const std::string legacy = "C:\\x: \xCE\xF2\xEA\xE0\xE7\xE0\xED\xEE\n";
  if (support::kWindows) {
    // Read in the system's code page, whichever that is here.
    std::string got = programText(legacy);
    EXPECT_TRUE(validUTF8(got));
    EXPECT_TRUE(got.starts_with("C:\\x: ")) << got;
  } else {
    EXPECT_EQ(programText(legacy), legacy);
  }
}

}  // namespace
}  // namespace telvo::platform
