// SPDX-License-Identifier: MIT
#pragma once
// The game's server list, servers.dat: an uncompressed, big-endian NBT
// document with one entry. Written by hand: the launcher needs exactly this
// one shape.
#include <optional>
#include <string>
#include <string_view>

namespace telvo::pack {

// Appends one NBT string: an unsigned 16-bit big-endian byte count, then the
// bytes. False, appending nothing, for a text over 65,535 bytes: cutting it
// could split a character.
bool nbtStr(std::string& buf, std::string_view text);

// The whole servers.dat for one server: display name, address and
// "acceptTextures" 1. Nothing when either text is too long to encode.
std::optional<std::string> serversDat(std::string_view name, std::string_view address);

}  // namespace telvo::pack
