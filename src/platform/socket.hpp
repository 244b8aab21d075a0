// SPDX-License-Identifier: MIT
#pragma once
// What the loopback server needs of its sockets beyond what Boost.Asio does.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace telvo::platform {

// Keeps a socket out of child processes. Otherwise a browser or the game
// started by the launcher would hold the launcher's port open after it ends.
void keepFromChildren(std::uintptr_t nativeSocket);

// Shuts both directions of a socket down without closing it: a thread
// blocked reading or writing it returns with an error, and the descriptor
// stays valid until its owner closes it. Errors are ignored (the socket may
// already be shut down by its peer).
void shutdownSocket(std::uintptr_t nativeSocket);

// Waits until the socket can be read (forWrite false) or written, or the
// socket `wake` (when given) can be read, for at most timeout. True when one
// of them can, or when the wait ran out; false when the socket itself failed
// the wait (the caller's next call will say how).
bool waitSocket(std::uintptr_t nativeSocket, bool forWrite, std::chrono::milliseconds timeout,
                std::optional<std::uintptr_t> wake = std::nullopt);

// One socket of a wait on many: what is asked of it, and what the wait
// found. A socket whose peer is gone or that failed counts as readable, so
// that its owner's next read says how.
struct SocketWait {
  std::uintptr_t socket = 0;
  bool read = false;
  bool write = false;
  bool readable = false;
  bool writable = false;
};

// Waits until one of the sockets can do what is asked of it, for at most
// timeout, and notes which can. False when the wait itself failed (the
// caller waits again); a wait cut short by a signal counts as run out.
bool waitSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout);

}  // namespace telvo::platform
