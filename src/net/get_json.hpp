// SPDX-License-Identifier: MIT
#pragma once
#include <chrono>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace telvo::net {

// A small document is read whole within this time, on top of the client's
// stall limit: one trickled a byte at a time would otherwise hold a play
// for hours.
inline constexpr std::chrono::milliseconds kDocumentTimeout{60000};

// What a body longer than the limit gives: an error, or its first limit
// bytes (the rest never read).
enum class Overflow { Fail, Cut };

// GET with the launcher's user agent and "Cache-Control: no-cache", within
// timeout and at most limit bytes of body. A transport error (a time-out
// included) comes back as it is; a status other than 200 gives
// "HTTP <code>: <address>" without reading the body.
Result<std::string> getBody(HttpClient& client, const std::string& url,
                            std::chrono::milliseconds timeout = kDocumentTimeout, size_t limit = 64u << 20,
                            Overflow overflow = Overflow::Fail);

// Fetches url and decodes its JSON into target through the target's own
// decode(doc, target, reader); any wrong-typed value fails the whole fetch.
template <class T>
Result<void> getJSON(HttpClient& client, const std::string& url, T& target) {
  auto body = getBody(client, url);
  if (!body) return body.error();
  auto doc = json::parse(*body);
  if (!doc) return doc.error();
  json::Reader r;
  decode(*doc, target, r);
  return r.result();
}

}  // namespace telvo::net
