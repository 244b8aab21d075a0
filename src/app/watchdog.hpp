// SPDX-License-Identifier: MIT
#pragma once
// The page shows it is alive by polling the state document; the watchdog
// ends the launcher once the page has gone quiet while nothing is running.
#include <chrono>
#include <functional>

#include "app/shared.hpp"
#include "core/clock.hpp"

namespace telvo::app {

using namespace std::chrono_literals;

inline constexpr Clock::duration kWatchdogTick = 5s;
inline constexpr Clock::duration kSilenceAfterSeen = 40s;
inline constexpr Clock::duration kSilenceBeforeSeen = 240s;

// The page has been silent for longer than allowed and nothing is busy.
// Silence while the server was crowded by others does not count: the page
// may have been waiting to be heard.
bool pageGone(const SharedState& shared, Clock::time_point now);

// One look of the watchdog, taken every kWatchdogTick: once the page has
// gone, logs "UI closed, exit" and calls exit(0).
void watchdogLook(const SharedState& shared, Clock::time_point now, const std::function<void(int)>& exit);

}  // namespace telvo::app
