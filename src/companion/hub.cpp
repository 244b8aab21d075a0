// SPDX-License-Identifier: MIT
#include "companion/hub.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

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

// The token table as the file holds it. Only a missing file starts an empty
// table: a file that cannot be read or parsed (truncated by a power loss,
// held, too large) still holds other players' tokens, so it is moved aside,
// kept, before a new one is written. nullopt when it could not be moved:
// then nothing may be written over it.
std::optional<json::Json> loadTokens(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
    return json::Json::object();
  std::string why;
  if (auto text = platform::readWholeFile(file, kTokenFileLimit)) {
    auto doc = json::parse(*text);
    if (doc && doc->is_object()) return std::move(*doc);
    why = doc ? std::string("not a JSON object") : doc.error().message;
  } else {
    why = text.error().message;
  }
  std::filesystem::path aside;
  for (int n = 0;; ++n) {
    aside = file;
    aside += fmt::format(".broken-{}{}", std::time(nullptr), n ? fmt::format("-{}", n) : "");
    if (!telvo::exists(aside) || n > 100) break;
  }
  if (auto r = platform::renameReplacing(file, aside); !r) {
    logf("skin-tokens.json: {}; cannot move it aside, left as it is: {}", why, r.error().message);
    return std::nullopt;
  }
  logf("skin-tokens.json: {}; kept as {}", why, pathString(aside.filename()));
  return json::Json::object();
}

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

bool tokenMayFollow(std::string_view from, std::string_view to) {
  auto a = net::splitURL(from), b = net::splitURL(to);
  if (!a || !b) return false;
  const std::string sa = asciiLower(a->scheme), sb = asciiLower(b->scheme);
  if (sb != "http" && sb != "https") return false;
  if (sa == "https" && sb == "http") return false;
  auto port = [](const std::string& scheme, const std::string& p) {
    return !p.empty() ? p : scheme == "https" ? std::string("443") : std::string("80");
  };
  if (asciiLower(a->host) != asciiLower(b->host)) return false;
  // An upgrade to https on the same host keeps the token; its default port
  // changes with it.
  return port(sa, a->port) == port(sb, b->port) || (sa == "http" && sb == "https" && b->port.empty());
}

namespace {

bool isTokenHeader(std::string_view name) { return asciiLower(name) == asciiLower(kTokenHeader); }

// One request with redirects followed here rather than by the client, so
// that the token is dropped wherever it would leave the hub's host.
// read: how much of the final body is kept.
Result<net::Response> fetchKeepingToken(net::HttpClient& http, net::Request req, ReplyRead read) {
  req.followRedirects = false;
  const auto limit = req.timeout;
  const auto started = std::chrono::steady_clock::now();
  for (int hop = 0;; ++hop) {
    if (limit) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      req.timeout = std::max(std::chrono::milliseconds(1), *limit - spent);
    }
    auto r = read.kind == ReplyRead::Prefix ? net::fetchPrefix(http, req, read.bytes)
             : read.kind == ReplyRead::UpTo ? net::fetchUpTo(http, req, read.bytes)
                                            : net::fetch(http, req, kHubReplyLimit);
    if (!r) return r;
    const int status = r->head.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = r->head.header("Location");
    if (!redirect || !location || location->empty()) return r;
    if (hop >= 10) return makeError(req.method + " " + req.url + ": stopped after 10 redirects");
    const std::string next = net::resolveURL(req.url, *location);
    if (!tokenMayFollow(req.url, next)) {
      if (std::erase_if(req.headers, [](const auto& h) { return isTokenHeader(h.first); }) > 0)
        logf("hub: the token is not sent on to {}", next);
    }
    // As browsers do: 303, and 301/302 after a POST, continue as a plain GET.
    if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
      req.method = "GET";
      req.body.clear();
    }
    req.url = next;
  }
}

}  // namespace

Result<net::Response> Hub::hubDo(const std::string& method, const std::string& path, const std::string& body,
                                 const std::map<std::string, std::string>& headers, ReplyRead read) const {
  const auto list = bases();
  if (list.empty()) return makeError(std::string(kNoHub));
  Error last;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& base = list[i];
    net::Request req;
    req.method = method;
    req.url = base + path;
    req.body = body;
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHubAttemptTimeout);
    req.headers.emplace_back("User-Agent", std::string(kUserAgent));
    for (const auto& [name, value] : headers) req.headers.emplace_back(canonicalHeader(name), value);
    // The loopback fallback carries the token too: it is there for a
    // launcher on the server's own machine, which cannot reach the public
    // address and would be refused without it. Holding it back protects
    // nothing, since any program of the player's can read the token file.
    // Redirects keep their own rule (the token never leaves the host).
    auto r = fetchKeepingToken(http_, std::move(req), read);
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
  auto loaded = loadTokens(tokenFile());
  json::Json tokens = loaded ? std::move(*loaded) : json::Json::object();
  // Only strings count as tokens; anything else under the key is replaced.
  if (auto it = tokens.find(key); it != tokens.end() && it->is_string()) {
    const auto& have = it->get_ref<const std::string&>();
    if (have.size() >= kShortestToken) return have;
  }
  unsigned char raw[kTokenBytes];
  crypto::randomBytes(raw, sizeof raw);
  std::string token = crypto::toHex({reinterpret_cast<const char*>(raw), sizeof raw});
  tokens[key] = token;
  // A file that could not be put aside keeps the other players' tokens.
  if (!loaded) return token;
  const std::string text = tokens.dump(2, ' ', false, json::Json::error_handler_t::replace);
  if (auto w = platform::replaceFile(tokenFile(), text, 0600); !w)
    logf("skin-tokens.json: {}", w.error().message);
  return token;
}

SessionAnswer Hub::hubSession(const std::string& nick) const {
  const std::map<std::string, std::string> headers{{"X-Telvo-Launcher", std::string(kVersion)},
                                                   {std::string(kTokenHeader), skinToken(nick)}};
  // The refusal's text is all that is read of the body, so a hub that sends
  // more, or breaks off, still refuses.
  auto r = hubDo("POST", "/api/session?nick=" + net::queryEscape(nick), "", headers, {ReplyRead::Prefix, kSessionReplyLimit});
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
