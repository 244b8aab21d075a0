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
// its place and renamed into it once its content checked out, so a failed
// entry never leaves a half-written file; existing files are replaced. On
// POSIX an entry's execute bits are restored. The first error ends the
// extraction and leaves the entries written so far.
Result<void> unzip(const std::filesystem::path& archive, const std::filesystem::path& target,
                   const NameFilter& filter = {});
Result<void> unzip(ZipReader& reader, const std::filesystem::path& target, const NameFilter& filter = {});

}  // namespace telvo::pack
