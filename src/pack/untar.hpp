// SPDX-License-Identifier: MIT
#pragma once
// Unpacking a gzip-compressed tar archive: the form in which Java runtimes
// for Linux are published. Windows runtimes come as ZIP, so the Windows
// build carries no tar reader and says so.
#include <filesystem>

#include "core/result.hpp"

namespace telvo::pack {

// Whether this build can unpack .tar.gz at all.
bool canUntar();

// Every entry below target, with the rules of unzip: a name that would land
// outside target (absolute, a climbing "..", a drive) is passed over; files
// are written beside their place and renamed into it once complete; execute
// bits are kept. Symbolic links are made last, and only those whose target
// is relative and stays inside target without passing through another link
// of the archive; the rest are passed over, as are hard links to nothing
// already unpacked, devices and pipes. The first error ends the extraction.
Result<void> untar(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace telvo::pack
