// SPDX-License-Identifier: MIT
#pragma once
// The seam through which every task that waits on time reads the clock and
// sleeps, so that tests can run minutes of waiting in milliseconds.
#include <chrono>
#include <functional>
#include <thread>

namespace telvo {

using Clock = std::chrono::steady_clock;

struct TimeSource {
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;
};

inline TimeSource realTime() {
  return TimeSource{
      .now = [] { return Clock::now(); },
      .sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); },
  };
}

}  // namespace telvo
