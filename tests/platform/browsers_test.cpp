// SPDX-License-Identifier: MIT
#include "platform/browsers.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;
using support::Sandbox;
using support::writeFile;

// The plain spelling of chrome.exe is offered first, so the expected path, which has no dot
// segments, also proves that later spellings don't replace it.
TEST(CandidateList, KeepsEachExistingFileOnceAsFirstSpelt) {
  Sandbox box("cand");
  writeFile(box / "a/chrome.exe", "");
  // Also gives the b/../a spelling below a real folder b to pass through.
  writeFile(box / "b/edge.exe", "");
  const auto root = pathString(box.root());
  CandidateList list;
  const auto later = box / "c/late.exe";
  std::vector<fs::path> offered = {
      box / "a/chrome.exe",
      u8path(root + "/a/./chrome.exe"),
      u8path(root + "//a//chrome.exe"),
      u8path(root + "/b/../a/chrome.exe"),
      fs::path(),
      box / "missing.exe",
      later,  // not there yet: dropped, and must not block it later
      box / "b/edge.exe",
  };
  for (const auto& p : offered) list.offer(p);
  writeFile(later, "");
  list.offer(later);
  // late.exe comes last although it was first offered before edge.exe: its place follows the offer
  // that succeeded.
  EXPECT_EQ(list.paths(), (std::vector<fs::path>{box / "a/chrome.exe", box / "b/edge.exe", later}));
}

// Keys are compared only with each other, so their exact text can change without breaking this
// test.
TEST(CandidateList, KeyIgnoresCaseAndSeparators) {
  EXPECT_EQ(candidateKey(u8path("/Opt/Google/./Chrome//chrome")), candidateKey(u8path("/opt/google/chrome/CHROME")));
  EXPECT_EQ(candidateKey(u8path("/opt/x/../google/chrome")), candidateKey(u8path("/opt/google/chrome")));
  // Guards against a key so coarse that two different programs would merge into one.
  EXPECT_NE(candidateKey(u8path("/opt/google/chrome")), candidateKey(u8path("/opt/google/chromium")));
}

}  // namespace
}  // namespace telvo::platform
