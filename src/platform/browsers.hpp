// SPDX-License-Identifier: MIT
#pragma once
// Finding the Chromium-family browsers installed on this machine, which the
// launcher starts in application mode to show its page.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::platform {

// Full paths of existing browser executables, most preferred first, each
// file once. Windows: the program folders, then the App Paths registry
// entries, row by row of a fixed table. POSIX: the Chromium-family names
// looked up on PATH.
std::vector<std::filesystem::path> browserCandidates();

enum class RegistryRoot { CurrentUser, LocalMachine };

// The path registered under App Paths for an executable name, with double
// quotes around it removed; empty when there is none. Always empty where the
// system has no registry.
std::string regAppPath(RegistryRoot root, std::string_view exe);

// The key under which two spellings of one file count as the same:
// separators and dot segments cleaned up, letters lower-cased.
std::string candidateKey(const std::filesystem::path& p);

// Collects offered paths in order: an empty or missing path is dropped (and
// does not block a later spelling), a path whose key was already taken is
// dropped, the rest is kept as first spelt.
class CandidateList {
 public:
  void offer(const std::filesystem::path& p);
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  std::set<std::string> seen_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace telvo::platform
