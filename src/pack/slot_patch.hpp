// SPDX-License-Identifier: MIT
#pragma once
// Writing a new manifest address into a built executable: the operators'
// publishing tool and the tests use it.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::pack {

// Offset of the slot in an executable image: the marker occurrence followed by
// a value area (an address, then only '#', blank or NUL padding). The same
// marker also stands in the image as a plain constant; that one is never
// followed by such an area and is passed over.
Result<size_t> findSlot(std::string_view image);
// Rewrites the value area in place; the image keeps its size.
Result<void> patchSlot(std::string& image, std::string_view url);
// Patches a file, replacing it only once the new image is fully written.
Result<void> patchExecutable(const std::filesystem::path& exe, std::string_view url);

// What a published build must be patched with: an http:// or https://
// address with a host whose path ends in ".json". Anything else (no scheme,
// ftp://, a folder) would leave every player of that build without a pack.
Result<void> checkManifestAddress(std::string_view url);

// What an operator checks before publishing a build: the manifest address
// in its slot (empty when none is set) and the launcher version it reports
// in its User-Agent. Each fails with a reason when the image holds none or
// several.
Result<std::string> slotAddressOf(std::string_view image);
Result<std::string> launcherVersionOf(std::string_view image);

// A build's whole image; the error says why it cannot be read.
Result<std::string> readExecutable(const std::filesystem::path& exe);

}  // namespace telvo::pack
