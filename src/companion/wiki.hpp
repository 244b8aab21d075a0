// SPDX-License-Identifier: MIT
#pragma once
// The guide to the server's world that the page's wiki view shows: the
// operators' Markdown at the manifest's wiki_url, fetched once per run, or
// the guide built into the launcher when there is none to be had.
#include <mutex>
#include <optional>
#include <string>

#include "companion/hub.hpp"
#include "net/http_client.hpp"

namespace telvo::companion {

// Far beyond any guide; a server that sends without end must not fill memory.
inline constexpr size_t kWikiLimit = 8u << 20;

class Wiki {
 public:
  // http must outlive the wiki; defaultText is served whenever no fetched
  // document is at hand.
  Wiki(net::HttpClient& http, ManifestSource manifest, std::string defaultText);

  // The cached document, a freshly fetched one, or the default. A failed or
  // empty fetch is not cached, so the next call tries again; a success is
  // kept until the process ends. Calls wait for one another, also during a
  // fetch.
  std::string loadWiki();

 private:
  net::HttpClient& http_;
  ManifestSource manifest_;
  const std::string default_;
  std::mutex mu_;
  std::optional<std::string> cache_;
};

}  // namespace telvo::companion
