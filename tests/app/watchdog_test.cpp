// SPDX-License-Identifier: MIT
#include "app/watchdog.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_time.hpp"
#include "support/log_capture.hpp"

namespace telvo::app {
namespace {

using namespace std::chrono_literals;
using fakes::FakeTime;

// Runs the watchdog on a fake clock; the moment it ends the launcher, or
// nullopt when it was still running after the given span.
struct Outcome {
  std::optional<Clock::duration> exitAfter;
};

Outcome runWatchdog(SharedState& shared, FakeTime& time, Clock::duration span) {
  Outcome o;
  auto source = time.source();
  while (time.elapsed() < span) {
    source.sleep(kWatchdogTick);
    if (pageGone(shared, source.now())) {
      o.exitAfter = time.elapsed();
      break;
    }
  }
  return o;
}

TEST(Watchdog, EndsOnlyWhenThePageHasGoneAndNothingRuns) {
  struct Case {
    const char* name;
    std::optional<Clock::duration> lastPoll;  // from the launcher's start; none: never polled
    bool busy;
    std::optional<Clock::duration> exitAfter;
    // Until then the server is full of connections that are not the page's.
    Clock::duration crowdedUntil = 0s;
  };
  std::vector<Case> cases = {
      {"no page at all", std::nullopt, false, 245s},
      {"page polled at 3 s, then closed", 3s, false, 45s},
      {"page polled at 5 s, then closed: 40 s is not too long", 5s, false, 50s},
      {"page polled at 62 s", 62s, false, 105s},
      {"page gone while busy", 3s, true, std::nullopt},
      {"no page while busy", std::nullopt, true, std::nullopt},
      // The page's polls may have waited behind the crowd: its silence
      // counts only from the crowd's end.
      {"page polled at 3 s, server crowded until 180 s", 3s, false, 225s, 180s},
      {"page polled at 3 s, crowded only at 20 s", 3s, false, 65s, 20s},
      {"no page, crowded until 100 s", std::nullopt, false, 345s, 100s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    SharedState shared;
    shared.touchContact(time.start());  // the program's start
    if (c.busy) shared.status.tryBegin();
    time.onSleep = [&](Clock::time_point now) {
      if (c.lastPoll && now - time.start() >= *c.lastPoll && !shared.uiSeen) {
        shared.touchContact(time.at(*c.lastPoll));
        shared.uiSeen = true;
      }
      if (now - time.start() <= c.crowdedUntil) shared.noteCrowded(now);
    };
    auto o = runWatchdog(shared, time, 1h);
    EXPECT_EQ(o.exitAfter, c.exitAfter);
  }
}

TEST(Watchdog, EndsOnceTheGameIsOverAndLogs) {
  support::LogCapture log;
  FakeTime time;
  SharedState shared;
  shared.touchContact(time.start());
  shared.uiSeen = true;
  shared.status.tryBegin();
  // The game ends an hour in; the watchdog may end the launcher at its next
  // round.
  time.onSleep = [&](Clock::time_point now) {
    if (now - time.start() >= 1h) shared.status.update([](StatusFields& f) { f.busy = false; });
  };
  std::vector<int> exits;
  auto source = time.source();
  while (exits.empty() && time.elapsed() < 2h) {
    source.sleep(kWatchdogTick);
    watchdogLook(shared, source.now(), [&](int code) { exits.push_back(code); });
  }
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(time.elapsed(), 1h);
  EXPECT_NE(log.text().find(" UI closed, exit\n"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace telvo::app
