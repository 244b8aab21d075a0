// SPDX-License-Identifier: MIT
#pragma once
// Windows passes a child one command-line string; the child's C runtime splits
// it back with the CommandLineToArgvW rules. Quoting here is the exact inverse,
// so arguments with blanks, quotes and trailing backslashes arrive intact.
#include <string>
#include <string_view>
#include <vector>

namespace telvo::platform {

std::string quoteWindowsArg(std::string_view arg);
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);
// The splitting rules themselves (the CommandLineToArgvW ones), for tests and
// for the helper program that records what it received.
std::vector<std::string> splitWindowsCommandLine(std::string_view line);

}  // namespace telvo::platform
