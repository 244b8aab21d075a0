// SPDX-License-Identifier: MIT
#pragma once
// Writing a new manifest address and pack key into a built executable: the
// operators' publishing tool and the tests use it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::pack {

// Offset of a slot in an executable image: the marker occurrence followed by
// a value area (a value, then only '#', blank or NUL padding). The same
// marker also stands in the image as a plain constant; that one is never
// followed by such an area and is passed over.
Result<size_t> findSlot(std::string_view image, std::string_view marker, size_t valueSize);
Result<size_t> findSlot(std::string_view image);  // the address slot
// Rewrite the value area in place; the image keeps its size.
Result<void> patchSlot(std::string& image, std::string_view url);
Result<void> patchKey(std::string& image, std::string_view publicKey);
// The second trusted key; an empty one clears its slot (a build without that
// slot, made before it existed, needs no clearing but cannot take a key).
Result<void> patchNextKey(std::string& image, std::string_view publicKey);

// Where a Windows executable's Authenticode signature (its certificate
// table) lies; nothing for an unsigned one or a file that is not a PE image.
struct CertificateTable {
  size_t entry = 0;  // file offset of the directory entry that points at it
  size_t offset = 0, size = 0;
};
std::optional<CertificateTable> certificateTable(std::string_view image);
// Removes the signature: the directory entry is cleared and the table cut off
// when it ends the file, as signing tools lay it out.
void stripSignature(std::string& image, const CertificateTable& table);

struct PatchRequest {
  std::optional<std::string> url;
  std::optional<std::string> key;  // the line that telvo-pack keygen printed
  bool stripSignature = false;     // otherwise a signed executable is refused
  // With key: a second key the build trusts as well. A key given without it
  // leaves the build trusting that one key only.
  std::optional<std::string> nextKey = std::nullopt;
};
// Patches a file, replacing it only once the new image is fully written.
Result<void> patchExecutable(const std::filesystem::path& exe, const PatchRequest& request);
Result<void> patchExecutable(const std::filesystem::path& exe, std::string_view url);

// What a published build must be patched with: an http:// or https://
// address with a host whose path ends in ".json". Anything else (no scheme,
// ftp://, a folder) would leave every player of that build without a pack.
Result<void> checkManifestAddress(std::string_view url);

// What an operator checks before publishing a build: the manifest address
// and the pack's public key in their slots (empty when none is set) and the
// launcher version it reports in its User-Agent. Each fails with a reason
// when the image holds none or several (a build without any key slot, made
// before packs were signed, holds an empty key).
Result<std::string> slotAddressOf(std::string_view image);
Result<std::string> slotKeyOf(std::string_view image);
Result<std::string> slotNextKeyOf(std::string_view image);
Result<std::string> launcherVersionOf(std::string_view image);

// A build's whole image; the error says why it cannot be read.
Result<std::string> readExecutable(const std::filesystem::path& exe);

inline constexpr std::string_view kSignedRefusal =
    "the executable is already signed (Authenticode): patching would break the signature. Patch the unsigned "
    "build first, then sign it; or pass --strip-signature to remove the signature and sign again afterwards";

}  // namespace telvo::pack
