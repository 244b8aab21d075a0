// SPDX-License-Identifier: MIT
#include "launch/natives.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fakes/zip_writer.hpp"
#include "support/sandbox.hpp"

namespace telvo::launch {
namespace {

namespace fs = std::filesystem;

// Gives the bare file names directly inside dir, without descending. An error ends the loop, so a
// missing directory gives an empty set just as an empty one does; a test that cares about the
// difference must check for the directory itself.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(pathString(it->path().filename()));
  return out;
}

TEST(Natives, EntryFilter) {
  struct Case {
    const char* entry;
    const char* name;  // nullptr: dropped
  };
  const std::vector<Case> cases = {
      {"windows/x64/a.dll", "a.dll"},
      {"windows/x86/b.dll", nullptr},
      {"windows/arm64/c.dll", nullptr},
      {"META-INF/MANIFEST.MF", nullptr},
      {"meta-inf/x.dll", nullptr},
      {"d.dll.sha1", nullptr},
      {"lwjgl.dll", "lwjgl.dll"},
      {"linux/x64/liblwjgl.so", "liblwjgl.so"},
      {"macos/libglfw.dylib", "libglfw.dylib"},
      {"Windows/X64/Upper.DLL", "Upper.DLL"},  // tests ignore case; the name keeps it
      {"windows\\x64\\back.dll", "back.dll"},
      {"windows\\x86\\back32.dll", nullptr},
      {"natives/ARM64/e.dll", nullptr},
      {"folder.dll/", nullptr},
      {"readme.txt", nullptr},
      {"../../escape.dll", "escape.dll"},  // flattened: the name is only its last element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto [name, keep] = nativeEntry(c.entry);
    // The name is compared only for kept entries, so what nativeEntry returns as the name of a
    // dropped one is left open.
    EXPECT_EQ(keep, c.name != nullptr);
    if (c.name) { EXPECT_EQ(name, c.name); }
  }
}

class NativesFolder : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and game and natives are built from
  // box.root(), so box must stay first.
  support::Sandbox box{"natives"};
  const fs::path game = box.root() / "game";
  const fs::path natives = game / "versions" / "v" / "natives";

  // Writes the zip under game/libraries at the path mavenPath derives from the name, but returns
  // only the name and rules: extractNatives has to find the file by itself. Entries are a vector,
  // not a map, so their order and repeated names reach the zip.
  install::Library library(const std::string& name, const std::vector<std::pair<std::string, std::string>>& zip,
                           std::vector<install::Rule> rules = {}) {
    fakes::ZipWriter w;
    for (const auto& [entry, content] : zip) w.add(entry, content);
    support::writeFile(game / "libraries" / u8path(install::mavenPath(name)), w.finish());
    install::Library lib;
    lib.Name = name;
    lib.Rules = std::move(rules);
    return lib;
  }
};

TEST_F(NativesFolder, OnlyThisSystemsLibrariesWithFilteredEntries) {
  install::VersionJSON v;
  v.Libraries.push_back(library("org.lwjgl:lwjgl:3.3.3:natives-windows",
                                {{"windows/x64/a.dll", "a"},
                                 {"windows/x86/b.dll", "b"},
                                 {"windows/arm64/c.dll", "c"},
                                 {"META-INF/MANIFEST.MF", "m"},
                                 {"d.dll.sha1", "d"}}));
  v.Libraries.push_back(library("org.lwjgl:lwjgl:3.3.3:natives-linux", {{"linux/x64/liblwjgl.so", "so"}}));
  // glfw.dll has no folder that the entry filter could reject, so only the library's name can keep
  // it out.
  v.Libraries.push_back(library("org.lwjgl:glfw:3.3.3:natives-windows-arm64", {{"glfw.dll", "arm"}}));
  // Again an entry that would pass the filter; the name lacks a natives classifier, so nothing may
  // be taken.
  v.Libraries.push_back(library("org.lwjgl:jemalloc:3.3.3", {{"jemalloc.dll", "plain jar"}}));
  // Name and entry both fit Windows here, which leaves the disallow rule as the only reason to
  // skip it.
  v.Libraries.push_back(library("org.lwjgl:openal:3.3.3:natives-windows", {{"openal.dll", "disallowed"}},
                                {install::Rule{"disallow", {{"name", "windows"}}, {}}}));
  install::Library missing;
  missing.Name = "org.lwjgl:stb:3.3.3:natives-windows";  // no file: passed over
  v.Libraries.push_back(missing);
  support::writeFile(game / "libraries" / u8path(install::mavenPath("org.lwjgl:tinyfd:3.3.3:natives-windows")),
                   "not a zip");
  install::Library broken;
  broken.Name = "org.lwjgl:tinyfd:3.3.3:natives-windows";
  v.Libraries.push_back(broken);
  // Added after the missing and the broken library, so finding escape.dll below also shows that
  // those two did not end the extraction.
  v.Libraries.push_back(library("evil:escape:1:natives-windows", {{"../../../escape.dll", "flat"}}));

  // Left from an earlier start: must not survive.
  support::writeFile(natives / "stale.dll", "old");

  extractNatives(v, game, natives, "windows");
  // Compares the whole set, so one extra file fails it, stale.dll included.
  EXPECT_EQ(namesIn(natives), (std::set<std::string>{"a.dll", "escape.dll"}));
  EXPECT_EQ(support::readFile(natives / "a.dll"), "a");
  EXPECT_FALSE(telvo::exists(box.root() / "escape.dll"));
  // Three steps up from game/versions/v/natives is game, where the entry would land if its path
  // were followed.
  EXPECT_FALSE(telvo::exists(game / "escape.dll"));

  // The same description on the Linux twin's own system takes the Linux one.
  extractNatives(v, game, natives, "linux");
  // a.dll and escape.dll from the Windows run must be gone: each extraction starts from a cleared
  // folder.
  EXPECT_EQ(namesIn(natives), (std::set<std::string>{"liblwjgl.so"}));
}

TEST_F(NativesFolder, LaterEntryOfOneNameWins) {
  install::VersionJSON v;
  // Different paths in the zip, but both flatten to a.dll, so the second overwrites the first.
  v.Libraries.push_back(library("g:one:1:natives-windows", {{"x64/a.dll", "first"}, {"other/a.dll", "second"}}));
  extractNatives(v, game, natives, "windows");
  EXPECT_EQ(support::readFile(natives / "a.dll"), "second");
}

TEST_F(NativesFolder, NoNativesLeavesAnEmptyFolder) {
  support::writeFile(natives / "stale.dll", "old");
  // Even with no libraries at all, the old contents are removed and the folder is there
  // afterwards.
  extractNatives(install::VersionJSON{}, game, natives, "windows");
  EXPECT_TRUE(fs::is_directory(natives));
  EXPECT_TRUE(namesIn(natives).empty());
}

}  // namespace
}  // namespace telvo::launch
