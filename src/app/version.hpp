// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <string_view>

namespace telvo {

inline constexpr std::string_view kVersion = TELVO_VERSION;
inline constexpr std::string_view kUserAgent = "TELVO-Launcher/" TELVO_VERSION;

// Outside services; tests point them at local fakes.
struct Endpoints {
  std::string adoptium = TELVO_ADOPTIUM_API;
  std::string mojangMeta = TELVO_MOJANG_META;
  std::string mojangResources = TELVO_MOJANG_RESOURCES;
  std::string neoforgedMaven = TELVO_NEOFORGED_MAVEN;
};

}  // namespace telvo
