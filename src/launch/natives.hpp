// SPDX-License-Identifier: MIT
#pragma once
// The game's native libraries: unpacked afresh from the natives archives of
// this system into one flat folder before every start.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "install/version.hpp"

namespace telvo::launch {

// The name filter for a natives archive: only .dll, .so and .dylib files,
// none from META-INF, none for arm64 or 32-bit x86; each kept entry goes
// straight into the folder under the last element of its name.
std::pair<std::string, bool> nativeEntry(const std::string& name);

// Empties nativesDir, then unpacks into it every library of the merged
// description whose classifier is natives-<os> and whose rules allow it,
// from libraries/<mavenPath> below gameDir. An archive that is missing or
// cannot be read is passed over with a log line; nothing is reported.
void extractNatives(const install::VersionJSON& merged, const std::filesystem::path& gameDir,
                    const std::filesystem::path& nativesDir, std::string_view os = platform::gameOS());

}  // namespace telvo::launch
