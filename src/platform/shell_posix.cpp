// SPDX-License-Identifier: MIT
#include "core/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace telvo::platform {

Result<void> openFolder(const std::filesystem::path& folder) { return startDetached("xdg-open", {pathString(folder)}); }

Result<void> openUrl(const std::string& url) { return startDetached("xdg-open", {url}); }

}  // namespace telvo::platform
