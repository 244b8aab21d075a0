// SPDX-License-Identifier: MIT
#include "companion/hub.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "crypto/digest.hpp"
#include "net/url.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"

namespace telvo::companion {

namespace {

// One lock for the token file across the process: two first calls for one
// nickname at once (a skin upload during a play) must agree on one token.
std::mutex& tokenLock() {
  static std::mutex mu;
  return mu;
}

constexpr size_t kTokenBytes = 24;
constexpr size_t kShortestToken = 16;
// Far beyond any real number of nicknames on one machine.
constexpr std::uint64_t kTokenFileLimit = 4u << 20;
// Skins and flags are small; a hub that sends without end must not fill memory.
constexpr size_t kHubReplyLimit = 16u << 20;

}  // namespace

std::vector<std::string> hubBases(const pack::Manifest* manifest) {
  if (!manifest || manifest->MapURL.empty()) return {};
  auto parts = net::splitURL(manifest->MapURL);
  if (!parts) return {};
  return {withoutTrailingSlashes(manifest->MapURL),
          "http://127.0.0.1:" + (parts->port.empty() ? std::string("80") : parts->port)};
}

std::string canonicalHeader(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : upper ? c : asciiLower(c);
    upper = c == '-';
  }
  return out;
}

Hub::Hub(net::HttpClient& http, ManifestSource manifest, std::filesystem::path dataDir)
    : http_(http), manifest_(std::move(manifest)), dataDir_(std::move(dataDir)) {}

std::vector<std::string> Hub::bases() const {
  auto m = manifest_ ? manifest_() : nullptr;
  return hubBases(m.get());
}

Result<net::Response> Hub::hubDo(const std::string& method, const std::string& path, const std::string& body,
                                 const std::map<std::string, std::string>& headers, size_t prefixOnly) const {
  const auto list = bases();
  if (list.empty()) return makeError(std::string(kNoHub));
  Error last;
  for (const auto& base : list) {
    net::Request req;
    req.method = method;
    req.url = base + path;
    req.body = body;
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHubAttemptTimeout);
    req.headers.emplace_back("User-Agent", std::string(kUserAgent));
    for (const auto& [name, value] : headers) req.headers.emplace_back(canonicalHeader(name), value);
    auto r = prefixOnly ? net::fetchPrefix(http_, req, prefixOnly) : net::fetch(http_, req, kHubReplyLimit);
    if (!r) {
      last = r.error();
      continue;
    }
    if (r->head.status == 502 || r->head.status == 504) {
      last = makeError(fmt::format("HTTP {}", r->head.status));
      continue;
    }
    return r;
  }
  return last;
}

std::filesystem::path Hub::tokenFile() const { return dataDir_ / "skin-tokens.json"; }

std::string Hub::skinToken(const std::string& nick) const {
  std::lock_guard lk(tokenLock());
  const std::string key = lowerText(nick);
  json::Json tokens = json::Json::object();
  if (auto text = platform::readWholeFile(tokenFile(), kTokenFileLimit)) {
    if (auto doc = json::parse(*text); doc && doc->is_object()) tokens = std::move(*doc);
  }
  // Only strings count as tokens; anything else under the key is replaced.
  if (auto it = tokens.find(key); it != tokens.end() && it->is_string()) {
    const auto& have = it->get_ref<const std::string&>();
    if (have.size() >= kShortestToken) return have;
  }
  unsigned char raw[kTokenBytes];
  crypto::randomBytes(raw, sizeof raw);
  std::string token = crypto::toHex({reinterpret_cast<const char*>(raw), sizeof raw});
  tokens[key] = token;
  const std::string text = tokens.dump(2, ' ', false, json::Json::error_handler_t::replace);
  if (auto w = platform::replaceFile(tokenFile(), text, 0600); !w)
    logf("skin-tokens.json: {}", w.error().message);
  return token;
}

SessionAnswer Hub::hubSession(const std::string& nick) const {
  const std::map<std::string, std::string> headers{{"X-Telvo-Launcher", std::string(kVersion)},
                                                   {"X-Telvo-Token", skinToken(nick)}};
  // The refusal's text is all that is read of the body, so a hub that sends
  // more, or breaks off, still refuses.
  auto r = hubDo("POST", "/api/session?nick=" + net::queryEscape(nick), "", headers, kSessionReplyLimit);
  if (!r) {
    logf("session: hub unreachable: {}", r.error().message);
    return {};
  }
  std::string_view body = r->body;
  if (r->head.status == 403) return SessionAnswer{trimSpace(body), false};
  if (r->head.status != 200) logf("session: HTTP {} {}", r->head.status, body);
  return {};
}

void sessionHeartbeat(const Hub& hub, const std::string& nick, const std::atomic<bool>& gameRunning,
                      const TimeSource& time) {
  while (gameRunning.load()) {
    time.sleep(std::chrono::minutes(1));
    if (!gameRunning.load()) return;
    (void)hub.hubSession(nick);
  }
}

}  // namespace telvo::companion
