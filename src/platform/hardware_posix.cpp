// SPDX-License-Identifier: MIT
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/hardware.hpp"

namespace telvo::platform {

// Asks the system for both figures, with a fallback when a call fails.
std::uint64_t physicalMemoryBytes() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  // totalram counts blocks of mem_unit bytes: 2097152 blocks of 4096 make 8 GiB.
  return static_cast<std::uint64_t>(si.totalram) * (si.mem_unit ? si.mem_unit : 1);
}

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached, for example, when the kernel's CPU mask is larger than cpu_set_t.
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace telvo::platform
