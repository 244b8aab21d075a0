// SPDX-License-Identifier: MIT
#pragma once
// Strings are UTF-8 everywhere inside the program. These helpers are the only
// way text crosses into std::filesystem, so that no path ever goes through the
// Windows ANSI code page.
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo {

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

}  // namespace telvo
