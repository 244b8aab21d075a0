// SPDX-License-Identifier: MIT
#include <fcntl.h>

#include "platform/inherit.hpp"

namespace telvo::platform {

// Marks the descriptor close-on-exec and keeps its other flags; if they cannot be read, nothing
// changes.
void keepFromChildren(std::uintptr_t nativeSocket) {
  int fd = static_cast<int>(nativeSocket);
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace telvo::platform
