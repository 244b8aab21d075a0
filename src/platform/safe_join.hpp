// SPDX-License-Identifier: MIT
#pragma once
// The one way a path that came from outside (a manifest, a version document,
// an archive entry) is joined to a folder of ours. A plain operator/ would let
// "/etc/x", "C:x" or "\\server\share" replace the folder, and ".." climb out.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace telvo::platform {

// base followed by the elements of rel, with '/' and '\' both taken as
// separators on every platform, "." and empty elements dropped and ".."
// resolved. Refused (an error) when rel is absolute or UNC, names a drive or
// another root (any ':'), holds a NUL byte, has an element made only of dots
// and spaces other than "." and ".." (Windows trims those to "." or ".."),
// or one that ends in a dot or a blank (Windows drops those, so the file
// written would have another name than the one checked),
// names a Windows device (CON, NUL, COM1, ...), or has a ".." that climbs
// above base. rel that resolves to nothing gives base itself.
Result<std::filesystem::path> joinInside(const std::filesystem::path& base, std::string_view rel);

}  // namespace telvo::platform
