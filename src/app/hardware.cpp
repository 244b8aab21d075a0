// SPDX-License-Identifier: MIT
#include "app/hardware.hpp"

#include "platform/hardware.hpp"

namespace telvo::app {

namespace {
// Counted once, while the program initialises.
const int g_cpus = platform::processorCount();
constexpr std::uint64_t kMiB = 1u << 20;
}  // namespace

std::int64_t totalRAMMB() { return static_cast<std::int64_t>(platform::physicalMemoryBytes() / kMiB); }

int cpuCount() { return g_cpus; }

Machine probeMachine() { return Machine{totalRAMMB(), cpuCount()}; }

std::int64_t recommendRAM(std::int64_t t) {
  if (t <= 0) return 6144;  // unknown machine: the usual default
  if (t <= 6500) return 3072;
  if (t <= 8800) return 4096;
  if (t <= 12800) return 5120;
  if (t <= 17000) return 6144;
  return 8192;
}

std::int64_t maxSafeRAM(std::int64_t t) {
  if (t <= 0) return 16384;
  std::int64_t m = t - (t > 12000 ? 3584 : 2560);  // what the system keeps
  if (m < 2048) m = 2048;
  return m / 512 * 512;
}

bool weakPC(const Machine& m) { return (m.ramMB >= 1 && m.ramMB <= 8800) || m.cpus <= 4; }

bool liteOn(const Settings& s, const Machine& m) { return s.Lite ? *s.Lite : weakPC(m); }

json::OrderedJson hwInfo(const Settings& s, const Machine& m) {
  json::OrderedJson o = json::OrderedJson::object();
  o["ram_mb"] = m.ramMB;
  o["cpus"] = m.cpus;
  o["recommend_mb"] = recommendRAM(m.ramMB);
  o["max_mb"] = maxSafeRAM(m.ramMB);
  o["weak"] = weakPC(m);
  o["lite"] = liteOn(s, m);
  return o;
}

}  // namespace telvo::app
