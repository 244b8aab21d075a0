// SPDX-License-Identifier: MIT
#include "core/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace telvo::platform {

Result<void> openFolder(const std::filesystem::path& folder) { return startDetached("explorer", {pathString(folder)}); }

Result<void> openUrl(const std::string& url) {
  return startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

// A GUI-subsystem program has no console to write to.
void announcePage(const std::string&) {}

}  // namespace telvo::platform
