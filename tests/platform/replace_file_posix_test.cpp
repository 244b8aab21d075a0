// SPDX-License-Identifier: MIT
// A replace stopped at the moments a power loss hurts most: the process is
// ended there (as a kill or a power cut would end it) and the target must hold
// the old or the new content, never an empty or partial file. The leftovers
// of the stopped writer are what the start-up clean-up removes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pack/download.hpp"
#include "platform/replace_file.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

// Runs replaceFile in a child that ends itself at the given moment.
void replaceStoppedAt(const fs::path& target, std::string_view bytes, ReplaceMoment at) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setReplaceHook([at](ReplaceMoment m, const fs::path&) {
      if (m == at) ::_exit(0);
    });
    (void)replaceFile(target, bytes);
    ::_exit(3);  // the hook was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replace never reached its moment";
}

TEST(ReplaceStopped, LeavesOldOrNewContentAndItsLeftoversAreCleanedUp) {
  support::Sandbox box{"замена"};
  const fs::path target = box / "launcher.json";
  struct Case {
    const char* name;
    ReplaceMoment at;
    const char* expect;
  } cases[] = {
      {"after write, before rename", ReplaceMoment::Written, "old"},
      {"after rename, before the folder is flushed", ReplaceMoment::Renamed, "new settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::writeFile(target, "old");
    replaceStoppedAt(target, "new settings", c.at);
    EXPECT_EQ(support::readFile(target), c.expect);
  }
  // The first stop left its flushed temporary file; its writer is gone, so
  // it goes. One of a running writer (pid 1) and one of this process stay.
  const auto running = box / "servers.dat.1.7.tmp";
  const auto own = box / ("servers.dat." + std::to_string(::getpid()) + ".1.part");
  support::writeFile(running, "x");
  support::writeFile(own, "x");
  support::writeFile(box / "notes.part.txt", "x");
  const Paths paths{box.root(), box / "game", box / "cache"};
  EXPECT_EQ(pack::removeStaleParts(paths), 1);
  EXPECT_EQ(support::filesUnder(box.root()),
            (std::set<std::string>{"launcher.json", "notes.part.txt", "servers.dat.1.7.tmp",
                                   "servers.dat." + std::to_string(::getpid()) + ".1.part"}));
  // Older than a day, even a running writer's partial file is left over.
  fs::last_write_time(running, fs::file_time_type::clock::now() - std::chrono::hours(25));
  EXPECT_EQ(pack::removeStaleParts(paths), 1);
  EXPECT_FALSE(fs::exists(running));
}

TEST(ReplaceFile, FailedWriteKeepsTheOldFileAndLeavesNothingBeside) {
  support::Sandbox box{"замена"};
  const fs::path target = box / "folder-in-the-way";
  fs::create_directories(target / "inner");
  EXPECT_FALSE(replaceFile(target, "bytes"));
  EXPECT_TRUE(support::filesUnder(box.root()).empty());
  EXPECT_TRUE(fs::is_directory(target / "inner"));
}

}  // namespace
}  // namespace telvo::platform
