// SPDX-License-Identifier: MIT
#pragma once
// Keeps a socket out of child processes. Otherwise a browser or the game
// started by the launcher would hold the launcher's port open after it ends.
#include <cstdint>

namespace telvo::platform {

void keepFromChildren(std::uintptr_t nativeSocket);

}  // namespace telvo::platform
