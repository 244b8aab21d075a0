// SPDX-License-Identifier: MIT
#pragma once
// What the loopback server needs of its sockets beyond what Boost.Asio does.
#include <chrono>
#include <cstdint>
#include <optional>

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

}  // namespace telvo::platform
