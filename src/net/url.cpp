// SPDX-License-Identifier: MIT
#include "net/url.hpp"

#include <cctype>

namespace telvo::net {

namespace {
// Gives -1 for a character that is no hex digit; percentDecode relies on that sign to refuse a
// malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes in one pass, so "%2541" becomes "%41" and is not decoded again. A bad or cut-off escape
// fails the whole string, and the result may hold any byte, zero included.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the view: "%41" passes with i = 0 and size 3, "%4" does not.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give a shift result of 8 to 15 and not a negative index:
  // 0xE9 becomes "%E9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Splits before decoding, so an escaped "&" or "=" stays part of its name or value. The first
// match whose value decodes wins: "a=%zz&a=1" gives "1" for a.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    // A name without "=" counts as present with an empty value, unlike a missing name, which gives
    // nullopt.
    auto value = eq == std::string_view::npos ? std::optional<std::string>("") : percentDecode(pair.substr(eq + 1), true);
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<URLParts> splitURL(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  // Only a check that every escape is well formed; the parts are returned still escaped.
  if (!percentDecode(url, false)) return std::nullopt;
  URLParts out;
  std::string_view s = url;
  // A scheme is letters, digits, "+-." after a letter, ended by ":".
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view scheme = s.substr(0, colon);
    bool isScheme = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (unsigned char c : scheme) isScheme = isScheme && (std::isalnum(c) || c == '+' || c == '-' || c == '.');
    if (isScheme) {
      out.scheme = std::string(scheme);
      s.remove_prefix(colon + 1);
    }
  }
  // Without "//" there is no authority: host and port stay unset, and "mailto:x" leaves "x" in
  // rest.
  if (!s.starts_with("//")) {
    out.rest = std::string(s);
    return out;
  }
  s.remove_prefix(2);
  size_t end = s.find_first_of("/?#");
  std::string_view authority = s.substr(0, end);
  out.rest = end == std::string_view::npos ? "" : std::string(s.substr(end));
  // Drops user information; the last "@" ends it, so the host is what follows.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view portText;
  if (authority.starts_with("[")) {
    // An IPv6 host has colons of its own, so the port is looked for only after "]". "[::1]:80"
    // gives host "[::1]", brackets kept, and port "80".
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    out.host = std::string(authority.substr(0, colon));
    portText = authority.substr(colon + 1);
  } else {
    out.host = std::string(authority);
  }
  // Digits only, with no range check; an empty port, as in "host:", passes.
  for (char c : portText)
    if (c < '0' || c > '9') return std::nullopt;
  out.port = std::string(portText);
  return out;
}

std::string resolveURL(const std::string& base, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return loc;
  // Keeps the base's scheme with its colon: "https:" + "//h/x".
  if (loc.starts_with("//")) return base.substr(0, schemeEnd + 1) + loc;
  size_t hostEnd = base.find('/', schemeEnd + 3);
  std::string origin = base.substr(0, hostEnd);
  if (loc.starts_with("/")) return origin + loc;
  std::string path = hostEnd == std::string::npos ? "/" : base.substr(hostEnd);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + loc;
}

}  // namespace telvo::net
