// SPDX-License-Identifier: MIT
// The executable swap when the data folder is on another volume: POSIX
// only, where a memory file system gives a second volume to any test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "app/update.hpp"
#include "core/fs.hpp"
#include "support/build_files.hpp"
#include "support/env_guard.hpp"
#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The data folder on another volume than the executable (here a memory file
// system): the new build is copied beside the executable, checked there and
// renamed in; nothing is left beside it.
TEST(SelfReplace, AcrossVolumesStagesBesideTheExecutable) {
  support::Sandbox box{"замена"};
  const fs::path shm = "/dev/shm";
  struct stat a {}, b {};
  if (::stat(shm.c_str(), &b) != 0 || ::stat(box.root().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second volume here";
  support::EnvGuard env;
  env.set("ARGV_RECORDER_OUT", pathString(box / "started.txt"));
  const fs::path exe = box / "TELVO.exe", next = shm / ("telvo-update-" + std::to_string(::getpid())) / "TELVO.new.exe";
  support::writeFile(exe, "old build");
  fs::create_directories(next.parent_path());
  fs::copy_file(support::helperProgram("argv-recorder"), next, fs::copy_options::overwrite_existing);
  const std::string newBytes = support::readFile(next);
  fs::permissions(exe, fs::perms::owner_all);

  // The recorder stays a moment, as a build that comes up does.
  auto r = selfReplaceAt(exe, next, {"--sleep-ms=1500", "--updated"}, StartWait{30s, 500ms});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(support::readFile(exe), newBytes);
  EXPECT_FALSE(fs::exists(next));
  for (int i = 0; i < 500 && support::readFile(box / "started.txt").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(support::readFile(box / "started.txt"), "[\"--sleep-ms=1500\",\"--updated\"]\n");
  EXPECT_EQ(support::filesUnder(box.root()), (std::set<std::string>{"TELVO.exe", "TELVO.exe.old", "started.txt"}));
  fs::remove_all(next.parent_path());
  std::this_thread::sleep_for(1500ms);  // until the recorder has ended
}

}  // namespace
}  // namespace telvo::app
