// SPDX-License-Identifier: MIT
#pragma once
// What this build is and which outside services it talks to.
#include <string>
#include <string_view>

namespace telvo {

inline constexpr std::string_view kVersion = TELVO_VERSION;
inline constexpr std::string_view kUserAgent = "TELVO-Launcher/" TELVO_VERSION;

// The build's addresses of the outside services (build settings, defaulting
// to the public ones). They live in one source file, so changing one rebuilds
// that file alone.
std::string defaultAdoptiumAPI();
std::string defaultMojangMeta();
std::string defaultMojangResources();
std::string defaultNeoForgedMaven();

// Outside services; tests point them at local fakes.
struct Endpoints {
  std::string adoptium = defaultAdoptiumAPI();
  std::string mojangMeta = defaultMojangMeta();
  std::string mojangResources = defaultMojangResources();
  std::string neoforgedMaven = defaultNeoForgedMaven();
};

}  // namespace telvo
