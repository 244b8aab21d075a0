// SPDX-License-Identifier: MIT
#pragma once
// Reading an operator's folder the way the launcher will see it: every file
// with its '/'-separated UTF-8 path, and digests computed on every core.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::packtool {

struct TreeFile {
  std::string rel;              // '/'-separated, UTF-8, relative to the walked folder
  std::filesystem::path path;   // where to read it
};

// Told a folder's relative path; false keeps the walk out of it (the caller
// takes it whole).
using FolderHook = std::function<bool(const std::string& rel)>;
// Told a file's name (a link's own name); true leaves it out of the walk,
// recorded in skipped.
using SkipFile = std::function<bool(std::string_view name)>;

// Every regular file below root, sorted by path bytes. A link is followed
// when it leads to a file or folder inside root; one that leads out, is
// broken or loops is an error, as are names that are not valid UTF-8 or hold
// a backslash, unreadable folders and anything that is neither file nor
// folder. Folders for which hook says false are reported in folders instead
// of being entered; files for which skip says true in skipped, before they
// are looked at (an editor's lock file may be a dangling link).
struct Tree {
  std::vector<TreeFile> files;
  std::vector<TreeFile> folders;
  std::vector<std::string> skipped;  // relative paths
};
Result<Tree> walkTree(const std::filesystem::path& root, const FolderHook& hook = {}, const SkipFile& skip = {});

struct FileDigest {
  std::string sha1;  // lower-case hex
  std::uint64_t size = 0;
};

// SHA-1 and size of each file, on as many threads as the machine has cores.
// An unreadable file fails the whole call, naming the file.
Result<std::vector<FileDigest>> hashFiles(const std::vector<std::filesystem::path>& files);

// A path for messages: bytes that are not UTF-8 shown as \xNN.
std::string shownPath(std::string_view bytes);

// Why a '/'-separated relative path could not be a file on a player's
// Windows machine, or empty when it can: "..", absolute or drive paths,
// characters Windows refuses, names ending in a dot or blank, device names.
std::string windowsProblem(std::string_view rel);

}  // namespace telvo::packtool
