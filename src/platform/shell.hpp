// SPDX-License-Identifier: MIT
#pragma once
// Handing a folder or an address to the desktop. Neither waits nor reports:
// the launcher has nowhere to show such a failure.
#include <filesystem>
#include <string>

namespace telvo::platform {

void openFolder(const std::filesystem::path& folder);
void openUrl(const std::string& url);

}  // namespace telvo::platform
