// SPDX-License-Identifier: MIT
#pragma once
// ASCII-only case handling: header names, hosts, digests and file names the
// launcher compares never need more, and the C locale never surprises.
#include <algorithm>
#include <string>
#include <string_view>

namespace telvo {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace telvo
