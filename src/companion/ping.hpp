// SPDX-License-Identifier: MIT
#pragma once
// The game server's status, asked of the game server itself over the game's
// server-list ping, cached for the page's header.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "companion/hub.hpp"
#include "companion/slp.hpp"
#include "core/clock.hpp"
#include "net/http_server.hpp"

namespace telvo::companion {

inline constexpr std::uint16_t kGamePort = 25565;

// An address taken apart: the host for the handshake, the port, and the
// endpoint text for the connection (an IPv6 host in brackets).
struct GameAddress {
  std::string host;
  std::uint16_t port = kGamePort;
  bool hasPort = false;      // the address named a port (a number or not)
  std::string connectHost;   // host, or [host] when it holds a colon
};
// "host:port" and "[v6]:port" split; anything else (no port, a bare IPv6
// literal, "[v6]" alone) is the host whole on port 25565. A port that is not
// digits for 1 to 65535 (leading zeros allowed) is 0: nothing is asked on
// it, and the address shows as offline.
GameAddress splitGameAddress(std::string_view address);

struct PingLimits {
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds exchange{5000};  // one deadline for every write and read
};

// One status query. Never fails: any failure is the all-zero record.
ServerInfo pingServer(const std::string& address, const PingLimits& limits = {});

using PingFunction = std::function<ServerInfo(const std::string& address)>;

// The last result for whatever address asked, reused for 15 s. One lock,
// held while querying, so requests that arrive meanwhile wait for the fresh
// result instead of querying again.
class PingCache {
 public:
  static constexpr std::chrono::seconds kFresh{15};
  explicit PingCache(PingFunction ping = [](const std::string& a) { return pingServer(a); },
                     std::function<Clock::time_point()> now = [] { return Clock::now(); });

  // From the cache when fresh; else a query, and when that finds the server
  // offline, a second one on the loopback address with the same port (a
  // launcher on the game server's own machine).
  ServerInfo serverInfo(const std::string& address);

 private:
  PingFunction ping_;
  std::function<Clock::time_point()> now_;
  std::mutex mu_;  // the ping-cache lock
  ServerInfo info_;
  Clock::time_point at_{};
  bool filled_ = false;
};

// /api/server: the status of the manifest's server, or the all-zero record
// at once when there is no manifest or no server in it.
net::ServerResponse apiServer(const ManifestSource& manifest, PingCache& cache);

}  // namespace telvo::companion
