// SPDX-License-Identifier: MIT
#pragma once
// The game runs offline: the player's UUID is derived from the nickname the
// way the game's own offline mode derives it, so the server sees the same
// player at every start.
#include <string>
#include <string_view>

namespace telvo::launch {

struct OfflineUUID {
  std::string hex;     // 32 lower-case hex digits
  std::string dashed;  // 8-4-4-4-12
};

// A name-based (version 3) UUID of "OfflinePlayer:" + nick, letter case kept.
OfflineUUID offlineUUID(std::string_view nick);

}  // namespace telvo::launch
