// SPDX-License-Identifier: MIT
// libFuzzer target for what the launcher makes of the hub's replies: the
// session decision, the flag upload's answer and the chronicle and fame
// documents passed through to the page. A fake client plays the hub: the
// first bytes choose the request, the status, whether the body breaks off,
// whether the reply redirects and whether the first address is unreachable;
// the rest is the body. Whatever it sends, the launcher answers the page as
// its handlers promise, a 403 always refuses a session, and the token never
// goes to any host but the hub's and its loopback fallback's.
#include <cstdint>
#include <memory>
#include <string>

#include "companion/hub.hpp"
#include "companion/relay.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "invariant.hpp"
#include "net/url.hpp"

using namespace telvo;
using namespace telvo::companion;
using fuzz::fail;

namespace {

constexpr std::string_view kMapURL = "http://hub.test:8100/";

struct Reply {
  int status = 200;
  bool breaksOff = false;     // the connection drops halfway through the body
  bool redirects = false;     // a Location header: the body's first line
  bool firstUnreachable = false;
  std::string_view body;
};

class FakeHub : public net::HttpClient {
 public:
  explicit FakeHub(const Reply& reply) : reply_(reply) {}

  Result<net::ResponseHead> send(const net::Request& req, const net::Receiver& rx) override {
    if (net::findHeader(req.headers, kTokenHeader)) {
      auto parts = net::splitURL(req.url);
      // The hub's host, or the loopback fallback (the hub on the server's
      // own machine); never where a redirect leads off them.
      if (!parts || (asciiLower(parts->host) != "hub.test" && parts->host != "127.0.0.1"))
        fail("the token went to " + req.url);
    }
    if (calls_++ == 0 && reply_.firstUnreachable) return makeError("connection refused", ErrorKind::Network);
    net::ResponseHead head;
    head.status = reply_.status;
    head.url = req.url;
    if (reply_.redirects) head.headers.emplace_back("Location", std::string(reply_.body.substr(0, reply_.body.find('\n'))));
    if (!rx.onHead(head)) return head;
    const std::string_view sent = reply_.breaksOff ? reply_.body.substr(0, reply_.body.size() / 2) : reply_.body;
    for (size_t at = 0; at < sent.size(); at += 1000)
      if (!rx.onData(sent.substr(at, 1000))) return makeError("stopped", ErrorKind::Aborted);
    if (reply_.breaksOff) return makeError("connection reset", ErrorKind::Network);
    return head;
  }

 private:
  const Reply& reply_;
  int calls_ = 0;
};

bool noBodyStatus(int s) { return (s >= 100 && s < 200) || s == 204 || s == 304; }

// What the page gets when the hub gives no usable answer: the status and the
// message of the handler, whatever the hub sent.
void expectDown(const net::ServerResponse& out, std::string_view message, const char* what) {
  if (out.status != 502 || out.body != std::string(message) + "\n") fail(std::string(what) + ": not answered as hub down");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Every odd reply is logged; the lines are written, to nowhere.
  static const bool quiet = openLog("/dev/null");
  (void)quiet;
  if (size < 3) return 0;
  Reply reply;
  const std::uint8_t how = data[0];
  reply.breaksOff = how & 4;
  reply.redirects = how & 8;
  reply.firstUnreachable = how & 16;
  reply.status = 100 + (data[1] | data[2] << 8) % 500;
  reply.body = std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3);

  auto manifest = std::make_shared<pack::Manifest>();
  manifest->MapURL = std::string(kMapURL);
  FakeHub http(reply);
  Hub hub(http, [&] { return manifest; }, fuzz::scratchDir("hubfuzz"));

  const int s = reply.status;
  const bool redirected = reply.redirects && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                          reply.body.find('\n') != 0 && !reply.body.empty();
  // A gateway error moves on to the loopback address, which gives the same.
  const bool gateway = s == 502 || s == 504;

  switch (how & 3) {
    case 0: {
      const SessionAnswer a = hub.hubSession("Steve");
      if (s == 403) {
        // What came of the body before it broke off, no more than the limit.
        const std::string_view got = reply.breaksOff ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
        if (a.proceed) fail("a 403 let the launch go ahead");
        if (a.reason != trimSpace(got.substr(0, kSessionReplyLimit))) fail("the refusal's text is not the hub's");
      } else if (!a.proceed) {
        fail("a launch refused without a 403");
      }
      break;
    }
    case 1: {
      auto req = net::ServerRequest::fromTarget("POST", "/api/flag/upload?nick=Steve");
      if (!req) fail("request");
      req->body = "png";
      const auto out = apiFlagUpload(hub, *req);
      if (gateway || redirected || reply.breaksOff) {
        expectDown(out, kFlagHubDown, "flag");
      } else if (s != 200) {
        if (out.status != s) fail("flag: the hub's status is not passed on");
        if (noBodyStatus(s) ? !out.body.empty() : out.body != trimSpace(reply.body) + "\n")
          fail("flag: the refusal's text is not the hub's");
      } else if (out.status != 200) {
        fail("flag: a 200 became " + std::to_string(out.status));
      } else if (net::findHeader(out.headers, "Content-Type") == "application/json") {
        if (out.body.find_first_of("<>&") != std::string::npos) fail("flag: unescaped < > & for the page");
        auto again = json::parse(out.body);
        if (!again || !again->is_object()) fail("flag: rewritten reply is no JSON object");
      } else if (out.body != reply.body) {
        fail("flag: a reply that is no object is not passed through as it came");
      }
      break;
    }
    default: {
      auto req = net::ServerRequest::fromTarget("GET", "/api/chronicle?nick=Steve");
      if (!req) fail("request");
      const auto out = (how & 3) == 2 ? apiChronicle(hub, *req) : apiFame(hub, *req);
      if (gateway || redirected || reply.breaksOff) {
        expectDown(out, kHubDown, "chronicle/fame");
      } else {
        if (out.status != s) fail("chronicle/fame: the hub's status is not passed on");
        if (out.body != (noBodyStatus(s) ? std::string_view() : reply.body)) fail("chronicle/fame: body changed");
      }
      break;
    }
  }
  return 0;
}
