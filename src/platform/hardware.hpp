// SPDX-License-Identifier: MIT
#pragma once
// The machine's figures that the memory advice and the weak-machine test
// are computed from.
#include <cstdint>

namespace telvo::platform {

// Installed physical memory in bytes, asked afresh; 0 when the system does
// not answer.
std::uint64_t physicalMemoryBytes();

// Logical processors this process may run on (its affinity, not the whole
// machine); at least 1.
int processorCount();

}  // namespace telvo::platform
