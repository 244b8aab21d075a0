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

}  // namespace telvo::net
