// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/socket.hpp"

namespace telvo::platform {

void keepFromChildren(std::uintptr_t nativeSocket) {
  int fd = static_cast<int>(nativeSocket);
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void shutdownSocket(std::uintptr_t nativeSocket) { (void)::shutdown(static_cast<int>(nativeSocket), SHUT_RDWR); }

bool waitSocket(std::uintptr_t nativeSocket, bool forWrite, std::chrono::milliseconds timeout,
                std::optional<std::uintptr_t> wake) {
  pollfd p[2] = {{static_cast<int>(nativeSocket), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                 {wake ? static_cast<int>(*wake) : -1, POLLIN, 0}};
  int r = ::poll(p, wake ? 2 : 1, static_cast<int>(timeout.count()));
  // Interrupted or not, the caller simply tries again.
  return r >= 0 || errno == EINTR;
}

bool waitSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> p;
  p.reserve(sockets.size());
  for (auto& s : sockets) {
    s.readable = s.writable = false;
    p.push_back({static_cast<int>(s.socket), static_cast<short>((s.read ? POLLIN : 0) | (s.write ? POLLOUT : 0)), 0});
  }
  int r = ::poll(p.data(), p.size(), static_cast<int>(timeout.count()));
  if (r < 0) return errno == EINTR;
  for (size_t i = 0; i < p.size(); ++i) {
    const bool failed = p[i].revents & (POLLERR | POLLHUP | POLLNVAL);
    sockets[i].readable = sockets[i].read && (failed || (p[i].revents & POLLIN));
    sockets[i].writable = sockets[i].write && (failed || (p[i].revents & POLLOUT));
  }
  return true;
}

}  // namespace telvo::platform
