// SPDX-License-Identifier: MIT
#pragma once
// Turning a description's argument lists, whose elements may carry rules and
// ${name} placeholders, into the plain texts of a command line.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "install/version.hpp"

namespace telvo::install {

using Placeholders = std::map<std::string, std::string, std::less<>>;

// Each ${name} whose name the table has, replaced by its text in one pass
// from left to right: an inserted text is not searched again, so a value
// holding "${" reaches the game as written. Unknown names stay as they are.
std::string substitute(std::string_view text, const Placeholders& table);

// The texts of the elements in order: a string element gives one text; an
// object element whose rules allow it gives its "value" (or, when that is
// absent, "values"): one text for a string, one per item for a list of
// strings. Anything else gives nothing. One element never splits into more
// texts than it names, whatever blanks its values hold.
std::vector<std::string> expandArgs(const std::vector<json::Json>& elements, const Features& features,
                                    const Placeholders& table, std::string_view os = platform::gameOS());

}  // namespace telvo::install
