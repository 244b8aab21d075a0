// SPDX-License-Identifier: MIT
#pragma once
// Strings are UTF-8 everywhere inside the program. These helpers are the only
// way text crosses into std::filesystem, so that no path ever goes through the
// Windows ANSI code page.
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::platform {

inline std::filesystem::path u8path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string pathString(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// True when the file system reports the path, file or folder; any error of
// the query counts as absent.
inline bool exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

// Whether bytes are well-formed UTF-8: no stray continuation bytes, overlong
// forms, surrogates or values past U+10FFFF.
inline bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// What another program printed, as UTF-8. Java writes to a pipe in the
// system's ANSI code page (Windows-1251 on a Russian system), so on Windows
// text that is not UTF-8 is read in that code page; elsewhere it stays as
// it is.
#ifdef _WIN32
std::string programText(std::string bytes);
#else
inline std::string programText(std::string bytes) { return bytes; }
#endif

#ifdef _WIN32
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// The system's text for an error code, without the trailing period and line
// break; module names a DLL whose own messages come first (WinHTTP's).
std::string systemErrorText(unsigned long code, const wchar_t* module = nullptr);
#endif

}  // namespace telvo::platform
