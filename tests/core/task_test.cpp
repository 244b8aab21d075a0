// SPDX-License-Identifier: MIT
// Background tasks: whatever escapes one is logged, and the process goes on.
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace telvo {
namespace {

// Collects log lines until the expected number has arrived.
class LogLines {
 public:
  LogLines() {
    setLogSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
  }
  ~LogLines() { setLogSink({}); }
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

TEST(StartTask, WhateverEscapesIsLoggedWithTheTaskName) {
  struct Case {
    const char* name;
    std::function<void()> fn;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"exception", [] { throw std::runtime_error("disk full"); }, "task manifest failed: disk full"},
      {"not an exception", [] { throw 42; }, "task manifest failed: unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ASSERT_TRUE(startTask("manifest", c.fn));
    EXPECT_EQ(log.waitFor(1), std::vector<std::string>{c.line});
  }
}

TEST(StartTask, RunsTheWorkOnItsOwnThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool ran = false;
  std::thread::id where;
  ASSERT_TRUE(startTask("work", [&] {
    std::lock_guard lk(mu);
    ran = true;
    where = std::this_thread::get_id();
    cv.notify_all();
  }));
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return ran; }));
  EXPECT_TRUE(where != std::this_thread::get_id());
}

}  // namespace
}  // namespace telvo
