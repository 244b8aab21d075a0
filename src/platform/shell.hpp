// SPDX-License-Identifier: MIT
#pragma once
// Handing a folder or an address to the desktop. Neither waits for the
// program that shows it; an error says only that it could not be started.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace telvo::platform {

Result<void> openFolder(const std::filesystem::path& folder);
Result<void> openUrl(const std::string& url);

// Tells whoever started the launcher from a terminal where its page is, for
// a machine where no browser shows it by itself. The Windows build has no
// console, so there it does nothing.
void announcePage(const std::string& url);

}  // namespace telvo::platform
