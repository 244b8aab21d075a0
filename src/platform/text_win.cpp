// SPDX-License-Identifier: MIT
#include "platform/text.hpp"
#include "platform/text_win.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "core/strings.hpp"
#include "platform/code_page.hpp"

namespace telvo::platform {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string systemErrorText(unsigned long code, const wchar_t* module) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE from = module ? GetModuleHandleW(module) : nullptr;
  if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string programText(std::string bytes) {
  if (bytes.empty() || validUTF8(bytes)) return bytes;
  const int size = static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
  // The system's code page, not the launcher's own (UTF-8 by its manifest),
  // which would turn every Cyrillic letter into a replacement character.
  const UINT cp = javaCodePage();
  int n = MultiByteToWideChar(cp, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), size, wide.data(), n);
  return narrow(wide);
}

}  // namespace telvo::platform
