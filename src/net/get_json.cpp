// SPDX-License-Identifier: MIT
#include "net/get_json.hpp"

#include "core/build_info.hpp"

namespace telvo::net {

Result<std::string> getBody(HttpClient& client, const std::string& url, std::chrono::milliseconds timeout,
                            size_t limit, Overflow overflow) {
  Request req;
  req.url = url;
  req.headers = {{"User-Agent", std::string(kUserAgent)}, {"Cache-Control", "no-cache"}};
  req.timeout = timeout;
  int status = 0;
  std::string body;
  bool tooBig = false;
  Receiver r;
  r.onHead = [&](const ResponseHead& h) {
    status = h.status;
    return status == 200;
  };
  r.onData = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > limit) {
      body.append(chunk.substr(0, limit - body.size()));
      tooBig = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto head = client.send(req, r);
  if (tooBig && overflow == Overflow::Cut && status == 200) return body;
  if (tooBig) return makeError("GET " + url + ": response larger than " + std::to_string(limit) + " bytes");
  if (!head) return head.error();
  if (head->status != 200) {
    ErrorKind kind = head->status == 404 ? ErrorKind::NotFound : ErrorKind::Other;
    return makeError("HTTP " + std::to_string(head->status) + ": " + url, kind);
  }
  return body;
}

}  // namespace telvo::net
