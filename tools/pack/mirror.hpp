// SPDX-License-Identifier: MIT
#pragma once
// telvo-pack mirror: the digests beside a Maven mirror's artifacts. The
// launcher takes NeoForge's installer only with the SHA-1 that the
// repository publishes as "<artifact>.sha1"; a mirror without those files
// cannot serve players whose provider blocks the official repository.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::packtool {

struct MirrorSummary {
  size_t written = 0;  // digest files made
  size_t checked = 0;  // digest files found and confirmed
};

// Writes "<artifact>.sha1" (the lower-case hexadecimal digest, as Maven
// repositories do) beside every file of the folder that lacks one, and checks
// the ones present. A digest file that disagrees with its artifact is an error
// naming both; the missing ones are written all the same. Digest and
// signature files themselves (.sha1, .md5, .sha256, .sha512, .asc) are not
// artifacts.
Result<MirrorSummary> mirrorMaven(const std::filesystem::path& folder);

// What keeps the launcher from installing NeoForge neoforge (empty: any
// version) from this folder, one line each: a copied "libraries/" folder
// instead of its content, no installer of that version. Empty when none.
std::vector<std::string> mirrorLayoutWarnings(const std::filesystem::path& folder, const std::string& neoforge);

}  // namespace telvo::packtool
