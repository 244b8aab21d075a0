// SPDX-License-Identifier: MIT
// The lock that two launchers on one data folder take turns with. Two
// handles in one process conflict as two processes do, so threads show it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, SecondHolderWaitsUntilTheFirstReleases) {
  support::Sandbox box{"замок"};
  const auto path = box / "cache" / "neoforge.lock";
  std::filesystem::create_directories(path.parent_path());

  // Free: taken at once, without a word of waiting.
  int waits = 0;
  auto first = FileLock::acquire(path, [&] { ++waits; });
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(waits, 0);

  std::atomic<bool> released{false}, taken{false};
  std::thread second([&] {
    auto lock = FileLock::acquire(path, [&] { ++waits; });
    EXPECT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(released.load()) << "taken while the first still held it";
    taken = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(taken.load());
  released = true;
  *first = FileLock();
  second.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(waits, 1);

  // Released again when its holder went out of scope.
  auto again = FileLock::acquire(path, [&] { ++waits; });
  ASSERT_TRUE(again);
  EXPECT_EQ(waits, 1);
}

TEST(FileLock, FolderThatIsMissingIsAnError) {
  support::Sandbox box{"замок"};
  auto lock = FileLock::acquire(box / "missing" / "x.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().message.find("x.lock"), std::string::npos) << lock.error().message;
}

}  // namespace
}  // namespace telvo::platform
