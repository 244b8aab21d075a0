// SPDX-License-Identifier: MIT
#pragma once
// Text helpers without locales. Case handling: ASCII for header names, hosts,
// digests and file names the launcher compares; ASCII and Cyrillic for other
// programs' messages.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace telvo {

// The pieces between separators; n separators give n + 1 pieces, empty ones
// included ("" gives one empty piece). Views into s.
inline std::vector<std::string_view> splitOn(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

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

// Addresses of services end without '/', so paths can be appended.
inline std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Without ASCII white space at either end.
inline std::string trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Capitals to small letters in ASCII and in the Cyrillic block (U+0400 to
// U+042F), for searching texts that other programs print in the player's
// language ("Отказано в доступе"). Other bytes stay as they are.
inline std::string lowerText(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c != 0xD0 || i + 1 == out.size()) {
      out[i] = asciiLower(out[i]);
      continue;
    }
    unsigned char n = static_cast<unsigned char>(out[i + 1]);
    if (n >= 0x80 && n <= 0x8F) {  // Ѐ..Џ -> ѐ..џ
      out[i] = static_cast<char>(0xD1);
      out[i + 1] = static_cast<char>(n + 0x10);
    } else if (n >= 0x90 && n <= 0x9F) {  // А..П -> а..п
      out[i + 1] = static_cast<char>(n + 0x20);
    } else if (n >= 0xA0 && n <= 0xAF) {  // Р..Я -> р..я
      out[i] = static_cast<char>(0xD1);
      out[i + 1] = static_cast<char>(n - 0x20);
    }
    ++i;
  }
  return out;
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

}  // namespace telvo
