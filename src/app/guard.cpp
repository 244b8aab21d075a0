// SPDX-License-Identifier: MIT
#include "app/guard.hpp"

#include <charconv>

#include "companion/relay.hpp"
#include "core/strings.hpp"

namespace telvo::app {

using net::ServerRequest;
using net::ServerResponse;

bool sameKey(std::string_view given, std::string_view key) {
  // The key's length is no secret; its bytes are all looked at whatever the
  // first difference, so the time taken tells nothing of a guess.
  if (key.empty() || given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

std::uint64_t bodyLimitFor(std::string_view path) {
  if (path == "/api/skin/upload") return companion::kSkinBodyLimit;
  if (path == "/api/flag/upload") return companion::kFlagBodyLimit;
  return kSmallBodyLimit;
}

net::HeadCheck guardLoopback(std::uint16_t port, std::string key) {
  const std::string suffix = ":" + std::to_string(port);
  return [suffix, key = std::move(key)](const ServerRequest& req) -> net::HeadVerdict {
    auto refuse = [](std::string_view why) { return net::HeadVerdict{ServerResponse::text(403, std::string(why))}; };
    auto host = req.header("Host").value_or("");
    bool ownHost = iequals(host, "127.0.0.1" + suffix) || iequals(host, "localhost" + suffix);
    if (!ownHost) return refuse("запрос отклонён: чужой адрес");
    // The page, its files and the API alike: another site may neither use
    // nor probe them.
    if (auto site = req.header("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none")
      return refuse("запрос отклонён: чужой сайт");
    if (auto origin = req.header("Origin");
        origin && !iequals(*origin, "http://127.0.0.1" + suffix) && !iequals(*origin, "http://localhost" + suffix))
      return refuse("запрос отклонён: чужой сайт");
    // The page, its files and unknown paths take no body: none is read, so
    // a program without the key cannot make the launcher hold megabytes.
    if (!req.path.starts_with("/api/")) return {std::nullopt, 0, false};
    // Any program on this machine can reach the port; only the page was
    // given the key.
    if (!sameKey(req.header(kLaunchKeyHeader).value_or(""), key)) return refuse("запрос отклонён: нет ключа");
    const std::uint64_t limit = bodyLimitFor(req.path);
    if (auto declared = req.header("Content-Length"); declared && declared->size() > 0) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), n);
      bool over = ec == std::errc::result_out_of_range || (ec == std::errc() && n > limit);
      if (over && req.path == "/api/skin/upload") return {ServerResponse::text(413, std::string(companion::kSkinTooBig))};
      if (over && req.path == "/api/flag/upload") return {ServerResponse::text(413, std::string(companion::kFlagTooBig))};
    }
    // The key proves the page: its connection may be kept alive and is
    // never closed to make room for others.
    return {std::nullopt, limit, true};
  };
}

ServerResponse withPagePolicy(ServerResponse r) {
  r.headers.emplace_back("Content-Security-Policy", std::string(kPagePolicy));
  return r;
}

}  // namespace telvo::app
