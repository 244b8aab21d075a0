// SPDX-License-Identifier: MIT
#include <windows.h>

#include "platform/inherit.hpp"

namespace telvo::platform {

// Clears the handle's inherit flag, so even children started with handle inheritance do not
// receive it.
void keepFromChildren(std::uintptr_t nativeSocket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(nativeSocket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace telvo::platform
