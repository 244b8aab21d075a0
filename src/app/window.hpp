// SPDX-License-Identifier: MIT
#pragma once
// The launcher's window: a Chromium-family browser in application mode on the
// page address, with a private profile in the data directory. Browsers are
// tried one after another until one shows the page; the system's default
// browser is the last resort.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "core/clock.hpp"

namespace telvo::app {

inline constexpr Clock::duration kPageContactLimit = std::chrono::seconds(12);

// The eight arguments every candidate is started with.
std::vector<std::string> browserArgs(const std::string& pageURL, const std::filesystem::path& profileDir);

// What the window task needs from outside, behind a seam for tests.
struct WindowSeams {
  std::function<std::vector<std::filesystem::path>()> candidates;
  // Starts the browser without waiting for it (its waiting task is the
  // seam's business); an error when it could not be started.
  std::function<Result<void>(const std::filesystem::path& browser, const std::vector<std::string>& args)> start;
  std::function<void(const std::string& url)> openUrl;
  TimeSource time;
};
// The installed browsers, real processes, the system's URL handler and clock.
WindowSeams realWindowSeams();

// Posts work to run once delay has passed (on the server's pool).
using RunLater = std::function<void(Clock::duration delay, std::function<void()> work)>;

// Starts the first browser that starts and returns: whether its page came
// is looked at kPageContactLimit later, through later, and a silent one's
// successor is started then. No step waits, so opening the window holds no
// thread (under Wine each costs the player about a megabyte).
void openWindow(const std::string& pageURL, const Paths& paths, const SharedState& shared, const WindowSeams& seams,
                const RunLater& later);

}  // namespace telvo::app
