// SPDX-License-Identifier: MIT
#include "core/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace telvo::platform {

Result<void> openFolder(const std::filesystem::path& folder) { return startDetached("explorer", {pathString(folder)}); }

Result<void> openUrl(const std::string& url) {
  return startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace telvo::platform
