// SPDX-License-Identifier: MIT
#pragma once
// What every request to the local server passes before its body is read,
// and the launch key that the API asks for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_server.hpp"

namespace telvo::app {

// The launcher's key for this run: 16 random bytes as hex. The window's
// address carries it after "#key=", which never reaches a server or a log;
// the page sends it back in the X-Telvo-Key header of every /api/ request.
inline constexpr size_t kLaunchKeyBytes = 16;
inline constexpr std::string_view kLaunchKeyHeader = "X-Telvo-Key";
std::string makeLaunchKey();
// Compares a key given with the launch key in a time that depends on their
// lengths only; an empty launch key matches nothing.
bool sameKey(std::string_view given, std::string_view key);

// Bodies of every route but the skin and flag uploads are small JSON.
inline constexpr std::uint64_t kSmallBodyLimit = 64u << 10;
std::uint64_t bodyLimitFor(std::string_view path);

// Looks at each request's head before its body is read. Answers only
// requests addressed to this listener by name (so that a rebinding DNS name
// cannot reach it), refuses whatever the browser marks as coming from
// another site (a page open in the player's browser must not quit the
// launcher, act with the player's token or find the port), and serves /api/
// only with the launch key. Then the route's body limit applies; an upload
// declared larger than its route takes gets the route's own refusal.
net::HeadCheck guardLoopback(std::uint16_t port, std::string key);

// The page's own policy: nothing from another origin, no framing.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' blob: data:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
net::ServerResponse withPagePolicy(net::ServerResponse r);

}  // namespace telvo::app
