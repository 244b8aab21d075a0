// SPDX-License-Identifier: MIT
#include <cstdio>

#include "core/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace telvo::platform {

Result<void> openFolder(const std::filesystem::path& folder) { return startDetached("xdg-open", {pathString(folder)}); }

Result<void> openUrl(const std::string& url) { return startDetached("xdg-open", {url}); }

void announcePage(const std::string& url) {
  // Flushed at once: a pipe would otherwise hold the line for the life of
  // the process.
  std::printf("launcher page: %s\n", url.c_str());
  std::fflush(stdout);
}

}  // namespace telvo::platform
