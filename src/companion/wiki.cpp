// SPDX-License-Identifier: MIT
#include "companion/wiki.hpp"

namespace telvo::companion {

Wiki::Wiki(net::HttpClient& http, ManifestSource manifest, std::string defaultText)
    : http_(http), manifest_(std::move(manifest)), default_(std::move(defaultText)) {}

std::string Wiki::loadWiki() {
  std::lock_guard lk(mu_);
  if (cache_) return *cache_;
  const auto m = manifest_ ? manifest_() : nullptr;
  if (!m || m->WikiURL.empty()) return default_;
  net::Request req;
  req.url = m->WikiURL;
  auto r = net::fetch(http_, req, kWikiLimit);
  if (!r || r->head.status != 200 || r->body.empty()) return default_;
  cache_ = std::move(r->body);
  return *cache_;
}

}  // namespace telvo::companion
