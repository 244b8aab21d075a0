// SPDX-License-Identifier: MIT
#include "app/watchdog.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace telvo::app {

bool pageGone(const SharedState& shared, Clock::time_point now) {
  // While others fill the server, the page's polls may wait unheard: that
  // silence is not the page's.
  const auto silence = now - std::max(shared.lastContact(), shared.lastCrowded());
  const bool busy = shared.status.snapshot().busy;
  const auto allowed = shared.uiSeen.load() ? kSilenceAfterSeen : kSilenceBeforeSeen;
  return silence > allowed && !busy;
}

void watchdogLook(const SharedState& shared, Clock::time_point now, const std::function<void(int)>& exit) {
  if (!pageGone(shared, now)) return;
  logLine("UI closed, exit");
  exit(0);
}

}  // namespace telvo::app
