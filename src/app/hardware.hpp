// SPDX-License-Identifier: MIT
#pragma once
// The memory advice and the weak-machine test behind the page's memory
// slider and lite toggle. The rules are pure functions of the machine's two
// figures, so they can be checked for any machine; the probe supplies the
// figures of this one.
#include <cstdint>
#include <functional>

#include "app/settings.hpp"
#include "core/json.hpp"

namespace telvo::app {

struct Machine {
  std::int64_t ramMB = 0;  // installed memory in MiB; 0 when the query failed
  int cpus = 0;            // logical processors of the process
};

// Installed physical memory in MiB (rounded down), asked afresh; 0 when the
// system does not answer.
std::int64_t totalRAMMB();
// Logical processors available to the process, as counted at program start.
int cpuCount();
// This machine's figures now.
Machine probeMachine();
using MachineProbe = std::function<Machine()>;

std::int64_t recommendRAM(std::int64_t totalMB);
std::int64_t maxSafeRAM(std::int64_t totalMB);
bool weakPC(const Machine& m);
// The effective lite choice: the stored one when set, else the weak test.
bool liteOn(const Settings& s, const Machine& m);
// The state document's hw object.
json::OrderedJson hwInfo(const Settings& s, const Machine& m);

// The same for this machine.
inline std::int64_t recommendRAM() { return recommendRAM(totalRAMMB()); }
inline std::int64_t maxSafeRAM() { return maxSafeRAM(totalRAMMB()); }
inline bool weakPC() { return weakPC(probeMachine()); }
inline bool liteOn(const Settings& s) { return liteOn(s, probeMachine()); }
inline json::OrderedJson hwInfo(const Settings& s) { return hwInfo(s, probeMachine()); }

}  // namespace telvo::app
