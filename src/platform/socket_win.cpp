// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <windows.h>

#include <vector>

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

bool waitSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> p;
  p.reserve(sockets.size());
  for (auto& s : sockets) {
    s.readable = s.writable = false;
    p.push_back({static_cast<SOCKET>(s.socket),
                 static_cast<SHORT>((s.read ? POLLRDNORM : 0) | (s.write ? POLLWRNORM : 0)), 0});
  }
  if (WSAPoll(p.data(), static_cast<ULONG>(p.size()), static_cast<INT>(timeout.count())) == SOCKET_ERROR) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    const bool failed = p[i].revents & (POLLERR | POLLHUP | POLLNVAL);
    sockets[i].readable = sockets[i].read && (failed || (p[i].revents & POLLRDNORM));
    sockets[i].writable = sockets[i].write && (failed || (p[i].revents & POLLWRNORM));
  }
  return true;
}

}  // namespace telvo::platform
