// SPDX-License-Identifier: MIT
#pragma once
// UTF-8 to UTF-16 and back at the Windows API, and the system's error texts.
// For the Windows implementation files only.
#include <string>
#include <string_view>

namespace telvo::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// The system's text for an error code, without the trailing period and line
// break; module names a DLL whose own messages come first (WinHTTP's).
std::string systemErrorText(unsigned long code, const wchar_t* module = nullptr);

}  // namespace telvo::platform
