// SPDX-License-Identifier: MIT
#include "core/build_info.hpp"

namespace telvo {

std::string defaultAdoptiumAPI() { return TELVO_ADOPTIUM_API; }
std::string defaultMojangMeta() { return TELVO_MOJANG_META; }
std::string defaultMojangResources() { return TELVO_MOJANG_RESOURCES; }
std::string defaultNeoForgedMaven() { return TELVO_NEOFORGED_MAVEN; }
TimeSource heartbeatTime() { return realTime(); }

}  // namespace telvo
