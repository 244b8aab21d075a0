// SPDX-License-Identifier: MIT
#pragma once
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace telvo::net {

// GET with the launcher's user agent and "Cache-Control: no-cache". A
// transport error comes back as it is; a status other than 200 gives
// "HTTP <code>: <address>" without reading the body.
Result<std::string> getBody(HttpClient& client, const std::string& url);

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
