// SPDX-License-Identifier: MIT
// Browser discovery on the development twin: the family's names on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs.hpp"
#include "platform/browsers.hpp"
#include "support/env_guard.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;
using support::EnvGuard;
using support::Sandbox;
using support::writeFile;

void makeExecutable(const fs::path& p) {
  writeFile(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), 0755);
}

TEST(BrowserCandidates, FoundOnPathInPreferenceOrder) {
  Sandbox box("path");
  makeExecutable(box / "d1/google-chrome");
  writeFile(box / "d1/chromium", "not executable");
  fs::create_directories(box / "d1/opera");  // a folder, not a program
  makeExecutable(box / "d2/chromium");
  makeExecutable(box / "d2/google-chrome");  // shadowed by d1's
  makeExecutable(box / "d2/vivaldi");
  makeExecutable(box / "d2/opera");
  makeExecutable(box / "d2/firefox");  // not of the family
  EnvGuard env;
  env.set("PATH", pathString(box / "d1") + "::" + pathString(box / "missing") + ":" + pathString(box / "d2"));
  EXPECT_EQ(browserCandidates(), (std::vector<fs::path>{box / "d2/chromium", box / "d1/google-chrome",
                                                        box / "d2/vivaldi", box / "d2/opera"}));
  EXPECT_EQ(regAppPath(RegistryRoot::CurrentUser, "chrome.exe"), "");
}

TEST(BrowserCandidates, NoneWithoutPath) {
  EnvGuard env;
  env.set("PATH", "");
  EXPECT_TRUE(browserCandidates().empty());
}

}  // namespace
}  // namespace telvo::platform
