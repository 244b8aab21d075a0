// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <windows.h>

#include "platform/socket.hpp"

namespace telvo::platform {

void keepFromChildren(std::uintptr_t nativeSocket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(nativeSocket), HANDLE_FLAG_INHERIT, 0);
}

void shutdownSocket(std::uintptr_t nativeSocket) { (void)::shutdown(static_cast<SOCKET>(nativeSocket), SD_BOTH); }

bool waitSocket(std::uintptr_t nativeSocket, bool forWrite, std::chrono::milliseconds timeout,
                std::optional<std::uintptr_t> wake) {
  WSAPOLLFD p[2] = {{static_cast<SOCKET>(nativeSocket), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0},
                    {wake ? static_cast<SOCKET>(*wake) : INVALID_SOCKET, POLLRDNORM, 0}};
  return WSAPoll(p, wake ? 2 : 1, static_cast<INT>(timeout.count())) != SOCKET_ERROR;
}

}  // namespace telvo::platform
