// SPDX-License-Identifier: MIT
#include <windows.h>

#include <bit>

#include "platform/hardware.hpp"

namespace telvo::platform {

std::uint64_t physicalMemoryBytes() {
  MEMORYSTATUSEX ms{};
  ms.dwLength = sizeof ms;  // 64: the call refuses any other size
  if (!GlobalMemoryStatusEx(&ms)) return 0;
  return ms.ullTotalPhys;
}

int processorCount() {
  DWORD_PTR process = 0, system = 0;
  // The mask covers one processor group; a process spread over several
  // groups gets zero masks and is counted by the active processors instead.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<std::uint64_t>(process));
  DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<int>(all) : 1;
}

}  // namespace telvo::platform
