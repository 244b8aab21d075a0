// SPDX-License-Identifier: MIT
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/text.hpp"

namespace telvo::platform {

void openFolder(const std::filesystem::path& folder) {
  (void)startDetached("xdg-open", {pathString(folder)});
}

void openUrl(const std::string& url) { (void)startDetached("xdg-open", {url}); }

}  // namespace telvo::platform
