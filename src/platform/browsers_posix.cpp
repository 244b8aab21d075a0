// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <array>

#include "core/fs.hpp"
#include "platform/browsers.hpp"
#include "platform/env.hpp"

namespace telvo::platform {

namespace {
// The development twin's stand-in for the Windows table: the usual command
// names of the same browser family, in the order they are preferred.
constexpr std::array<std::string_view, 8> kNames = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
    "microsoft-edge", "brave-browser", "vivaldi", "opera",
};

bool isExecutableFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::string regAppPath(RegistryRoot, std::string_view) { return {}; }

std::string candidateKey(const std::filesystem::path& p) {
  std::string s = pathString(p.lexically_normal());
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::vector<std::filesystem::path> browserCandidates() {
  std::vector<std::filesystem::path> dirs;
  std::string path = getEnv("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry would mean the working directory; a browser is never
    // looked for there.
    if (end > start) dirs.push_back(u8path(std::string_view(path).substr(start, end - start)));
    start = end + 1;
  }
  CandidateList list;
  for (auto name : kNames) {
    // As a shell would: the first folder on PATH that has it.
    for (const auto& d : dirs) {
      auto p = d / name;
      if (isExecutableFile(p)) {
        list.offer(p);
        break;
      }
    }
  }
  return list.paths();
}

}  // namespace telvo::platform
