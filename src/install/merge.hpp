// SPDX-License-Identifier: MIT
#pragma once
// The game starts from two descriptions: the loader's (the child), which
// lists only what the loader adds, and the vanilla one it builds on (the
// parent).
#include "install/version.hpp"

namespace telvo::install {

// A new description: the child's fields, the parent's main class when the
// child has none, always the parent's asset index, the child's libraries
// then the parent's with one library per libKey (the first wins), and each
// argument list as the parent's elements followed by the child's.
VersionJSON mergeVersions(const VersionJSON& child, const VersionJSON& parent);

}  // namespace telvo::install
