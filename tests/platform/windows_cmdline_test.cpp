// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/cmdline.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include "platform/text.hpp"
#endif

namespace telvo::platform {
namespace {

using Args = std::vector<std::string>;

// Arguments that need every rule of the quoting.
const std::vector<Args> kArgLists = {
    {},
    {"plain"},
    {""},
    {"", "", ""},
    {"two words", "tab\there", "new\nline", "vertical\vtab"},
    {"a\"b", "\"", "\"\"", "\"quoted\"", "say \"hi\" now"},
    {"C:\\Program Files\\", "trailing\\", "trailing\\\\", "\\", "\\\\"},
    {"back\\\"quote", "back\\\\\"quote", "a\\\\b", "\\\\server\\share\\x"},
    {"ends with space ", " starts with space", "  "},
    {"Иван", "C:\\Users\\Иван\\AppData\\Roaming\\.telvo\\ui-profile", "--user-data-dir=C:\\Пользователи\\x y\\"},
    {"--app=http://127.0.0.1:8080/?a=1&b=2", "%PATH%", "^&|<>()", "*?"},
    {"--window-size=1180,760", "-Xmx4096M", "-Dx=\"y z\"\\"},
};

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

// Raw command lines as other programs write them, with what the splitting
// rules make of them.
struct RawCase {
  std::string line;
  Args want;
};
const std::vector<RawCase> kRawLines = {
    {"prog", {"prog"}},
    {"prog a b", {"prog", "a", "b"}},
    {"prog  a \t b  ", {"prog", "a", "b"}},
    {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
    {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},  // the program name knows no escapes
    {"\"a b\"c d", {"a b", "c", "d"}},
    {"a\"b c\" d", {"a\"b", "c d"}},
    {"prog \"\"", {"prog", ""}},
    {"prog a\\\\\\b", {"prog", "a\\\\\\b"}},
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},  // "" inside quotes ends them
    {"prog \"a\"\"\"b c\"", {"prog", "a\"b c"}},
    {"prog \"\"\"a\"\"\"", {"prog", "\"a\""}},
    {"prog a\"\"b", {"prog", "ab"}},
    {"prog \"unterminated arg", {"prog", "unterminated arg"}},
    {"prog \\\"x\\\"", {"prog", "\"x\""}},
};

TEST(WindowsCommandLine, SplitsLikeTheSystem) {
  for (const auto& c : kRawLines) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitWindowsCommandLine(c.line), c.want);
  }
}

#ifdef _WIN32
Args systemSplit(const std::string& line) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(widen(line).c_str(), &n);
  Args out;
  for (int i = 0; w && i < n; ++i) out.push_back(narrow(w[i]));
  LocalFree(w);
  return out;
}

TEST(WindowsCommandLine, AgreesWithCommandLineToArgvW) {
  for (const auto& c : kRawLines) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(systemSplit(c.line), c.want);
  }
  for (const auto& args : kArgLists) {
    const std::string line = windowsCommandLine("C:\\Program Files\\x y\\prog.exe", args);
    SCOPED_TRACE(line);
    EXPECT_EQ(systemSplit(line), splitWindowsCommandLine(line));
  }
}
#endif

}  // namespace
}  // namespace telvo::platform
