// SPDX-License-Identifier: MIT
#pragma once
// Text that other programs hand to the launcher.
#include <string>

namespace telvo::platform {

// What another program printed, as UTF-8. Java writes to a pipe in the
// system's ANSI code page (Windows-1251 on a Russian system), so on Windows
// text that is not UTF-8 is read in that code page; elsewhere it stays as
// it is.
std::string programText(std::string bytes);

}  // namespace telvo::platform
