// SPDX-License-Identifier: MIT
#pragma once
// Part files that killed launchers left behind, found by their names alone
// ("<name>.<process id>.<counter>.part" or ".tmp").
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/paths.hpp"

namespace telvo::pack {

// Removes part and temporary files (and folders) of this launcher's kind
// ("<name>.<process id>.<counter>.part" or ".tmp") that no running process
// is writing (their process is gone, or they are older than a day), only
// where the launcher writes: the data folder's top, cache, runtime and the
// game's versions, libraries and assets, and beside the few files it writes
// elsewhere in the game folder (servers.dat, options.txt,
// launcher_profiles.json, config/iris.properties). Nothing of the player's
// (saves, screenshots, the player's own mods) is looked at. Returns how
// many it removed.
int removeStaleParts(const Paths& paths);
// The same, in dir alone, for parts of the files named there (what a pack
// sync is about to write).
int removeStalePartsOf(const std::filesystem::path& dir, const std::set<std::string, std::less<>>& names);

}  // namespace telvo::pack
