// SPDX-License-Identifier: MIT
#pragma once
// A clock that moves only when the code under test sleeps, so minutes of
// waiting pass in an instant. It starts at the real present, so moments taken
// from the real clock before it was made (the launcher's start, for one) lie
// in its past.
#include <functional>
#include <mutex>

#include "core/clock.hpp"

namespace telvo::fakes {

class FakeTime {
 public:
  using Clock = telvo::Clock;

  FakeTime() : now_(Clock::now()) {}

  Clock::time_point now() const {
    std::lock_guard lk(mu_);
    return now_;
  }
  Clock::time_point start() const { return start_; }
  // Moments relative to the fake clock's start.
  Clock::time_point at(Clock::duration since) const { return start_ + since; }
  Clock::duration elapsed() const { return now() - start_; }
  int sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
  }

  void sleep(Clock::duration d) {
    Clock::time_point t;
    {
      std::lock_guard lk(mu_);
      now_ += d;
      ++sleeps_;
      t = now_;
    }
    // What happens in the world while the code sleeps.
    if (onSleep) onSleep(t);
  }

  TimeSource source() {
    return TimeSource{
        .now = [this] { return now(); },
        .sleep = [this](Clock::duration d) { sleep(d); },
    };
  }

  std::function<void(Clock::time_point now)> onSleep;

 private:
  mutable std::mutex mu_;
  Clock::time_point now_;
  const Clock::time_point start_ = now_;
  int sleeps_ = 0;
};

}  // namespace telvo::fakes
