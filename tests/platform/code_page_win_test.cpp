// SPDX-License-Identifier: MIT
// What a program that reads its command line in the system's ANSI code page
// can be told: which text that code page holds, and the short form of a
// path that it does not, which such a program then opens with ANSI calls.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "install/java_start.hpp"
#include "platform/code_page.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(CodePage, JavasIsTheSystemsAndHoldsOnlyItsOwnLetters) {
  // The tests carry no manifest of their own, so theirs is the system's.
  EXPECT_EQ(javaCodePage(), GetACP());

  struct Case {
    std::string text;
    unsigned cp;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\Peter\\AppData", 1252, true},
      {"C:\\Users\\Zoë", 1252, true},
      {"C:\\Users\\Пётр", 1252, false},
      {"C:\\Users\\Пётр", 1251, true},
      {"C:\\Users\\Zoë", 1251, false},
      {"C:\\Users\\Łukasz", 1252, false},  // best fit would make it an L
      {"C:\\Users\\Пётр", 65001, true},
      {"C:\\Users\\Пётр", 0, true},
      {"", 1252, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.cp));
    EXPECT_EQ(codePageHolds(c.text, c.cp), c.holds);
  }
}

// An ANSI program finds what the short form names.
bool ansiFinds(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(ShortPathName, TheExistingPartShortenedTheRestAppended) {
  support::Sandbox box("short");
  const fs::path user = box / "Пётр Иванов";
  support::writeFile(user / "AppData" / "file.txt", "x");
  const std::string whole = pathString(user / "AppData" / "file.txt");

  auto got = shortPathName(whole);
  ASSERT_TRUE(got);
  EXPECT_TRUE(codePageHolds(*got, 1252)) << *got;
  EXPECT_TRUE(ansiFinds(*got)) << *got;

  // Below a folder that does not exist yet (slashes as Java's arguments
  // sometimes have them): the existing part shortened, the rest as given.
  auto deeper = shortPathName(pathString(user / "AppData") + "/new/x.jar");
  ASSERT_TRUE(deeper);
  EXPECT_TRUE(codePageHolds(*deeper, 1252)) << *deeper;
  EXPECT_TRUE(deeper->ends_with("\\new\\x.jar")) << *deeper;
  EXPECT_TRUE(ansiFinds(deeper->substr(0, deeper->size() - std::string_view("\\new\\x.jar").size()))) << *deeper;

  // Through the command that Java gets, in code page 1252.
  const install::JavaReader reader{[](std::string_view t) { return codePageHolds(t, 1252); },
                                   [](std::string_view p) { return shortPathName(p); }};
  install::JavaStart start{user / "AppData" / "file.txt", {"-cp", whole + ";" + whole, "-Dx=" + whole}, {}};
  start.options.workingDir = user;
  auto readable = install::readableByJava(start, reader);
  ASSERT_TRUE(readable) << readable.error().message;
  for (const std::string& path : {pathString(readable->program), pathString(readable->options.workingDir),
                                  readable->args[1].substr(0, readable->args[1].find(';')),
                                  readable->args[2].substr(std::string_view("-Dx=").size())}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(codePageHolds(path, 1252));
    EXPECT_TRUE(ansiFinds(path));
  }
}

}  // namespace
}  // namespace telvo::platform
