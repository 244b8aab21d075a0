// SPDX-License-Identifier: MIT
#pragma once
// The launcher's folders: fixed once at start-up and read-only afterwards.
#include <filesystem>
#include <optional>
#include <string>

namespace telvo {

struct Paths {
  std::filesystem::path data;
  std::filesystem::path game;
  std::filesystem::path cache;
};

// The data directory is .telvo under the roaming application data folder
// (appData, UTF-8); with that unset or empty it is .telvo relative to the
// working directory.
Paths pathsUnder(const std::optional<std::string>& appData);

// Creates game and cache (and with them the data directory). A failure is
// logged and otherwise left for the steps that write there to report.
void createFolders(const Paths& p);

}  // namespace telvo
