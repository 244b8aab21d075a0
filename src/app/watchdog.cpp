// SPDX-License-Identifier: MIT
#include "app/watchdog.hpp"

#include "core/log.hpp"
#include "core/task.hpp"

namespace telvo::app {

bool uiAlive(const SharedState& shared, Clock::time_point start, Clock::duration limit, const TimeSource& time) {
  const auto began = time.now();
  while (time.now() - began < limit) {
    if (shared.lastContact() > start) return true;
    time.sleep(kContactPoll);
  }
  return false;
}

bool watchdogRound(const SharedState& shared, const TimeSource& time) {
  time.sleep(kWatchdogTick);
  const auto silence = time.now() - shared.lastContact();
  const bool busy = shared.status.snapshot().busy;
  const auto allowed = shared.uiSeen.load() ? kSilenceAfterSeen : kSilenceBeforeSeen;
  return silence > allowed && !busy;
}

void watchdog(const SharedState& shared, const TimeSource& time, const std::function<void(int)>& exit) {
  while (!watchdogRound(shared, time)) {
  }
  logLine("UI closed, exit");
  exit(0);
}

void startWatchdog(const SharedState& shared, std::function<void(int)> exit) {
  (void)startTask("watchdog", [&shared, exit = std::move(exit)] { watchdog(shared, realTime(), exit); });
}

}  // namespace telvo::app
