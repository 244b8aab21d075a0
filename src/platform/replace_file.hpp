// SPDX-License-Identifier: MIT
#pragma once
// Replacing a small file whole. The bytes go to a new file beside the target,
// which is then renamed over it, so a reader in this or another process sees
// either the old content or the new one, never a half-written file, and a
// failed write leaves the old content in place.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::platform {

// mode is applied on POSIX (subject to the umask) and ignored on Windows.
Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// A name beside target that no other writer in this or another process uses
// at the same time.
std::filesystem::path tempNameBeside(const std::filesystem::path& target);

}  // namespace telvo::platform
