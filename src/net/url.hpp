// SPDX-License-Identifier: MIT
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace telvo::net {

// %XX decoding; with plusAsSpace, '+' becomes a blank (query strings). Nullopt
// for a malformed escape.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace);
// Escapes everything but unreserved characters (for query values).
std::string queryEscape(std::string_view s);
// The first value of a query parameter, decoded; nullopt when absent. Pairs
// with a malformed escape are passed over.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

// An absolute or relative address taken apart the way browsers and Go's
// url.Parse see it: "scheme://host:port/path?query". Parts that are absent
// are empty.
struct URLParts {
  std::string scheme;
  std::string host;  // without the port; an IPv6 address keeps its brackets
  std::string port;
  std::string rest;  // path, query and fragment
};
// Nullopt for what is no address at all: control characters or blanks, a
// malformed escape, a port that is not a number, an unclosed IPv6 bracket.
std::optional<URLParts> splitURL(std::string_view url);

// A Location header resolved against the address it came from.
std::string resolveURL(const std::string& base, const std::string& location);

}  // namespace telvo::net
