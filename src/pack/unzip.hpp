// SPDX-License-Identifier: MIT
#pragma once
// Unpacking an archive into a folder: the Java runtime, the pack's archives
// and the game's native libraries.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "pack/zip.hpp"

namespace telvo::pack {

// Told an entry's name; gives the name to use instead and whether to keep it.
using NameFilter = std::function<std::pair<std::string, bool>(const std::string& name)>;

// Every entry, in the order of the central directory, below target. An entry
// whose name would land outside target (a ".." that climbs out, an absolute,
// drive or UNC name) is passed over silently. Each file is written beside
// its place, and renamed into it only once its content checked out and the
// content of every entry written is on the disk (one flush for them all), so
// a failed entry or a power loss never leaves a half-written or empty file
// under an entry's name; existing files are replaced. On POSIX an entry's
// execute bits are restored. Entries are unpacked on every core; entries
// that land on one file are written in the archive's order, so the last one
// wins. After an error no later entry starts, but every earlier one is
// still written, as when unpacked one by one (with several threads, some
// that come after the failed one may be written too); what was written is
// put in place, and the error returned is that of the earliest failed entry.
Result<void> unzip(const std::filesystem::path& archive, const std::filesystem::path& target,
                   const NameFilter& filter = {});
Result<void> unzip(ZipReader& reader, const std::filesystem::path& target, const NameFilter& filter = {});

}  // namespace telvo::pack
