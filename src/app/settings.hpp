// SPDX-License-Identifier: MIT
#pragma once
// The player's lasting choices, kept in launcher.json in the data directory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "app/routes.hpp"
#include "core/json.hpp"
#include "core/nick.hpp"

namespace telvo::app {

struct Settings {
  std::string Nick;
  std::int64_t RAM = 6144;  // MiB, the game's maximum heap
  bool AutoJoin = true;     // shown by the page; no launch step reads it
  std::optional<bool> Lite; // unset: lite mode follows the weak-machine test

  bool operator==(const Settings&) const = default;
};

inline constexpr std::int64_t kDefaultRAM = 6144;
inline constexpr std::int64_t kMinRAM = 2048;

std::filesystem::path settingsPath(const Paths& paths);

// The stored choices over the defaults. Never fails: an unreadable or
// malformed file gives the defaults, a wrongly typed key keeps its default
// while the other keys apply, and a memory below 2048 becomes 6144.
Settings loadSettings(const Paths& paths);

// Writes all four fields as they are. The file is replaced whole, so a
// reader never sees half of it; a failed write is logged and dropped.
void saveSettings(const Paths& paths, const Settings& s);

// Assigns the keys of doc that fit over s; r holds the first wrong type.
void decodeSettings(const json::Json& doc, Settings& s, json::Reader& r);
// The file's exact text: the keys in field order, two-space indent, no line
// break after the closing brace, lite left out when unset.
std::string encodeSettings(const Settings& s);
// The same record as an object of the state document.
json::OrderedJson settingsObject(const Settings& s);

// POST /api/settings: the page's edits. A body that is not an object of the
// right types is ignored; the reply is always an empty 200.
void addSettingsRoute(Router& router, const Context& ctx);

}  // namespace telvo::app
