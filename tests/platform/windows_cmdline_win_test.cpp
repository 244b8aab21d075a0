// SPDX-License-Identifier: MIT
// Our splitting and quoting against the system's own CommandLineToArgvW.
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <gtest/gtest.h>

#include "cmdline_cases.hpp"
#include "platform/cmdline.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {
namespace {

using namespace cmdline_cases;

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

}  // namespace
}  // namespace telvo::platform
