// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "cmdline_cases.hpp"
#include "platform/cmdline.hpp"

namespace telvo::platform {
namespace {

using namespace cmdline_cases;

// Checks that Windows command lines survive quoting and splitting back, program name first, that
// single arguments get exactly the expected quoted form, and that raw lines split into the
// arguments listed for them.
TEST(WindowsCommandLine, QuotingRoundTrips) {
  for (const auto& args : kArgLists) {
    for (std::string prog : {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "rundll32",
                             "C:\\Пользователи\\Иван\\TELVO.exe"}) {
      const std::string line = windowsCommandLine(prog, args);
      SCOPED_TRACE(line);
      Args want{prog};
      want.insert(want.end(), args.begin(), args.end());
      EXPECT_EQ(splitWindowsCommandLine(line), want);
    }
  }
}

TEST(WindowsCommandLine, QuotingIsMinimal) {
  struct Case {
    std::string arg, quoted;
  };
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\\b", "a\\b"},  // backslashes without a quote are literal
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"x y\\", "\"x y\\\\\""},
      {"x y\\\\", "\"x y\\\\\\\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted);
  }
}

TEST(WindowsCommandLine, SplitsLikeTheSystem) {
  for (const auto& c : kRawLines) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitWindowsCommandLine(c.line), c.want);
  }
}

}  // namespace
}  // namespace telvo::platform
