// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <windows.h>

#include "platform/socket.hpp"

namespace telvo::platform {

void keepFromChildren(std::uintptr_t nativeSocket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(nativeSocket), HANDLE_FLAG_INHERIT, 0);
}

void shutdownSocket(std::uintptr_t nativeSocket) { (void)::shutdown(static_cast<SOCKET>(nativeSocket), SD_BOTH); }

bool waitSocket(std::uintptr_t nativeSocket, bool forWrite, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{static_cast<SOCKET>(nativeSocket), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  return WSAPoll(&p, 1, static_cast<INT>(timeout.count())) != SOCKET_ERROR;
}

}  // namespace telvo::platform
