// SPDX-License-Identifier: MIT
#pragma once
// What this build is and which outside services it talks to.
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace telvo {

inline constexpr std::string_view kVersion = TELVO_VERSION;
inline constexpr std::string_view kUserAgent = "TELVO-Launcher/" TELVO_VERSION;

// The build's addresses of the outside services (build settings, defaulting
// to the public ones). They live in one source file, so changing one rebuilds
// that file alone; the end-to-end tests link a launcher with a file of their
// own in its place, which points them at a fake world.
std::string defaultAdoptiumAPI();
std::string defaultMojangMeta();
std::string defaultMojangResources();
std::string defaultNeoForgedMaven();
// The clock of the session heartbeat's minute: the real one.
TimeSource heartbeatTime();

// Outside services; tests point them at local fakes.
struct Endpoints {
  std::string adoptium = defaultAdoptiumAPI();
  std::string mojangMeta = defaultMojangMeta();
  std::string mojangResources = defaultMojangResources();
  std::string neoforgedMaven = defaultNeoForgedMaven();
};

}  // namespace telvo
