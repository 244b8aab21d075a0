// SPDX-License-Identifier: MIT
#pragma once
// The hub: the game server's companion web service. It admits a player's
// session before the game starts and keeps skins, flags, chronicles and the
// hall of fame. It answers beside the web map, so its address comes from the
// manifest's map_url; every hub request goes through Hub::hubDo.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "pack/manifest.hpp"

namespace telvo::companion {

// The base addresses to try in order: map_url without its trailing slashes,
// then plain HTTP on the loopback address with map_url's port (80 when it
// names none), for a launcher on the server's own machine. Empty without a
// manifest or with an empty or unusable map_url.
std::vector<std::string> hubBases(const pack::Manifest* manifest);

// The header that carries the player's token.
inline constexpr std::string_view kTokenHeader = "X-Telvo-Token";
// Whether a redirect from one address to another may carry the token: only
// to the same host (and port), never from https down to http.
bool tokenMayFollow(std::string_view from, std::string_view to);

// The current manifest, read under its lock by whoever owns it.
using ManifestSource = std::function<std::shared_ptr<const pack::Manifest>()>;

inline constexpr std::chrono::seconds kHubAttemptTimeout{12};
inline constexpr size_t kSessionReplyLimit = 4096;
inline constexpr std::string_view kNoHub = "адрес сервера скинов не настроен";

// What the hub said to a session request. Only a refusal stops a launch;
// reason is then the hub's own text (possibly empty).
struct SessionAnswer {
  std::string reason;
  bool proceed = true;
};

// How much of a hub reply's body is read. Whole: all of it, up to a cap far
// beyond any real reply (more fails). UpTo: at most bytes, the rest never
// read; a body that breaks off before fails. Prefix: at most bytes, and an
// answer whose head came in stands though its body broke off.
struct ReplyRead {
  enum Kind { Whole, UpTo, Prefix } kind = Whole;
  size_t bytes = 0;
};

class Hub {
 public:
  // http must outlive the hub; dataDir holds the token file.
  Hub(net::HttpClient& http, ManifestSource manifest, std::filesystem::path dataDir);

  std::vector<std::string> bases() const;

  // One hub request: tried on each base in order with 12 s per attempt
  // (redirects included; the token never leaves the hub's host). A
  // transport failure or a 502/504 moves on to the next base; any other
  // status is the answer. Fails with the last base's error, or with kNoHub
  // when there is no base. Headers are sent under their canonical names.
  // read says how much of the body is read (see ReplyRead).
  Result<net::Response> hubDo(const std::string& method, const std::string& path, const std::string& body,
                              const std::map<std::string, std::string>& headers, ReplyRead read = {}) const;

  // The nickname's token (case-folded nicknames share one), made and stored
  // in skin-tokens.json on first use. Never fails: a token that cannot be
  // stored is returned all the same.
  std::string skinToken(const std::string& nick) const;

  // Registers a session for nick. An unreachable hub or an unexpected answer
  // is logged and lets the launch proceed; a 403 refuses it with the body's
  // text (at most 4096 bytes, trimmed).
  SessionAnswer hubSession(const std::string& nick) const;

  std::filesystem::path tokenFile() const;

 private:
  net::HttpClient& http_;
  ManifestSource manifest_;
  std::filesystem::path dataDir_;
};

// Repeats the session once a minute for as long as gameRunning stays set;
// the first repeat comes a minute after the start. Runs on the caller's
// thread (the play sequence starts it as a task).
void sessionHeartbeat(const Hub& hub, const std::string& nick, const std::atomic<bool>& gameRunning,
                      const TimeSource& time);

// "x-telvo-token" -> "X-Telvo-Token".
std::string canonicalHeader(std::string_view name);

}  // namespace telvo::companion
