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

}  // namespace telvo::platform
