// SPDX-License-Identifier: MIT
#include "net/http_client.hpp"

#include <charconv>

#include "core/strings.hpp"

namespace telvo::net {

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

bool connectionTrouble(const Error& error) {
  if (error.kind == ErrorKind::Timeout || error.kind == ErrorKind::Network) return true;
  const std::string text = lowerText(error.message);
  for (std::string_view sign : {"timeout", "timed out", "no such host", "connection refused", "connection reset",
                                "forcibly closed", "certificate"})
    if (text.find(sign) != std::string::npos) return true;
  return false;
}

Error adviseOnConnectionTrouble(const Error& error, std::string_view advice) {
  if (!connectionTrouble(error)) return error;
  return makeError(std::string(advice) + "\n(" + error.message + ")", error.kind);
}

std::optional<std::string> ResponseHead::header(std::string_view name) const { return findHeader(headers, name); }

std::optional<long long> ResponseHead::contentLength() const {
  auto v = header("Content-Length");
  if (!v) return std::nullopt;
  long long n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size() || n < 0) return std::nullopt;
  return n;
}

Result<Response> fetch(HttpClient& client, const Request& request, size_t maxBody) {
  Response out;
  bool tooBig = false;
  Receiver r;
  r.onHead = [](const ResponseHead&) { return true; };
  r.onData = [&](std::string_view chunk) {
    if (out.body.size() + chunk.size() > maxBody) {
      tooBig = true;
      return false;
    }
    out.body.append(chunk);
    return true;
  };
  auto head = client.send(request, r);
  if (tooBig) return makeError("response body larger than " + std::to_string(maxBody) + " bytes");
  if (!head) return head.error();
  out.head = std::move(head).value();
  return out;
}

namespace {

// The head and no more than keep bytes of the body; the transfer stops
// there. brokenStands: once the head is in, a body that breaks off before
// keep bytes is still the answer.
Result<Response> fetchFirst(HttpClient& client, const Request& request, size_t keep, bool brokenStands) {
  Response out;
  bool headIn = false;
  bool full = false;
  Receiver r;
  r.onHead = [&](const ResponseHead& head) {
    out.head = head;
    headIn = true;
    full = keep == 0;
    return keep > 0;
  };
  r.onData = [&](std::string_view chunk) {
    out.body.append(chunk.substr(0, keep - out.body.size()));
    full = out.body.size() >= keep;
    return !full;
  };
  auto head = client.send(request, r);
  if (head) {
    out.head = std::move(head).value();
    return out;
  }
  // Stopped by us at the limit: what was read is the answer.
  if (full || (brokenStands && headIn)) return out;
  return head.error();
}

}  // namespace

Result<Response> fetchPrefix(HttpClient& client, const Request& request, size_t keep) {
  return fetchFirst(client, request, keep, true);
}

Result<Response> fetchUpTo(HttpClient& client, const Request& request, size_t keep) {
  return fetchFirst(client, request, keep, false);
}

}  // namespace telvo::net
