// SPDX-License-Identifier: MIT
#pragma once
// Files that the test build makes beside the test programs: helper programs
// in the same bin/ folder, the stand-in Java classes under the build tree.
// Found from the running test's own place, so that no build folder's path
// is compiled into a test (a compiler cache then serves any clone).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "platform/process.hpp"
#include "support/system.hpp"

namespace telvo::support {

// A helper program beside the test program ("argv-recorder", "child-echo").
inline std::filesystem::path helperProgram(std::string_view name) {
  return platform::ownExecutable().parent_path() / u8path(std::string(name) + (kWindows ? ".exe" : ""));
}

// A file of the test build, relative to the build folder (bin/'s parent).
inline std::filesystem::path buildFile(std::string_view rel) {
  return platform::ownExecutable().parent_path().parent_path() / u8path(rel);
}

}  // namespace telvo::support
