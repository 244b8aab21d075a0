// SPDX-License-Identifier: MIT
#include "install/merge.hpp"

#include <unordered_set>

namespace telvo::install {

VersionJSON mergeVersions(const VersionJSON& child, const VersionJSON& parent) {
  VersionJSON out;
  out.ID = child.ID;
  out.InheritsFrom = child.InheritsFrom;
  out.Type = child.Type;
  out.Downloads = child.Downloads;
  out.MainClass = child.MainClass.empty() ? parent.MainClass : child.MainClass;
  out.AssetIndex = parent.AssetIndex;

  // The version takes no part in the key, so the loader's copy of a library
  // replaces the game's whatever either version is.
  std::unordered_set<std::string> seen;
  out.Libraries.reserve(child.Libraries.size() + parent.Libraries.size());
  for (const auto* list : {&child.Libraries, &parent.Libraries})
    for (const Library& lib : *list)
      if (seen.insert(libKey(lib.Name)).second) out.Libraries.push_back(lib);

  out.Arguments.Game = parent.Arguments.Game;
  out.Arguments.Game.insert(out.Arguments.Game.end(), child.Arguments.Game.begin(), child.Arguments.Game.end());
  out.Arguments.JVM = parent.Arguments.JVM;
  out.Arguments.JVM.insert(out.Arguments.JVM.end(), child.Arguments.JVM.begin(), child.Arguments.JVM.end());
  return out;
}

}  // namespace telvo::install
