// SPDX-License-Identifier: MIT
// A launcher killed while it holds the lock leaves nothing that blocks the
// next one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

TEST(FileLock, KilledHolderReleasesIt) {
  support::Sandbox box{"замок"};
  const auto path = box / "neoforge.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::acquire(path);
    if (!lock) ::_exit(3);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child never took the lock";
  ::close(ready[0]);
  int waits = 0;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, SIGKILL);
  });
  auto lock = FileLock::acquire(path, [&] { ++waits; });
  killer.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(lock) << lock.error().message;
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace telvo::platform
