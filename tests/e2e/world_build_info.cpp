// SPDX-License-Identifier: MIT
// The outside services of the launcher that the end-to-end tests run: a
// fake world whose addresses come from the environment (TELVO_WORLD_*), and
// a heartbeat minute of TELVO_WORLD_MINUTE_MS. Linked in place of the
// release's build information; nothing else differs.
#include <cstdlib>

#include "core/build_info.hpp"
#include "platform/env.hpp"

namespace telvo {

namespace {
// Port 9 (discard) refuses: an unset address fails fast and says why.
std::string world(const char* name) { return platform::getEnv(name).value_or("http://127.0.0.1:9/unset"); }
}  // namespace

std::string defaultAdoptiumAPI() { return world("TELVO_WORLD_ADOPTIUM"); }
std::string defaultMojangMeta() { return world("TELVO_WORLD_MOJANG_META"); }
std::string defaultMojangResources() { return world("TELVO_WORLD_MOJANG_RESOURCES"); }
std::string defaultNeoForgedMaven() { return world("TELVO_WORLD_MAVEN"); }

TimeSource heartbeatTime() {
  const long ms = std::atol(platform::getEnv("TELVO_WORLD_MINUTE_MS").value_or("60000").c_str());
  return TimeSource{.now = [] { return Clock::now(); },
                    .sleep = [ms](Clock::duration d) { std::this_thread::sleep_for(d * ms / 60000); }};
}

}  // namespace telvo
