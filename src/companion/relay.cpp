// SPDX-License-Identifier: MIT
#include "companion/relay.hpp"


#include "core/json.hpp"
#include "core/nick.hpp"
#include "core/strings.hpp"
#include "net/url.hpp"

namespace telvo::companion {

using net::ServerRequest;
using net::ServerResponse;

namespace {

std::string nickOf(const ServerRequest& req) { return req.queryValue("nick").value_or(""); }

// A status the local server can send with the reply built for it. A hub may
// answer with a code that allows no body (1xx, 204, 304); the body is then
// dropped rather than written where HTTP forbids one.
ServerResponse withHubStatus(int status, ServerResponse r) {
  r.status = status;
  if ((status >= 100 && status < 200) || status == 204 || status == 304) r.body.clear();
  return r;
}

ServerResponse refusal(const net::Response& hubReply, size_t limit) {
  std::string_view text = hubReply.body;
  return withHubStatus(hubReply.head.status, ServerResponse::text(0, trimSpace(text.substr(0, limit))));
}

}  // namespace

std::string publicFlagURL(const std::string& url, const std::vector<std::string>& bases) {
  if (url.find("127.0.0.1") == std::string::npos || bases.empty()) return url;
  const size_t at = url.find("/flags/");
  if (at == std::string::npos || at == 0) return url;
  return bases.front() + url.substr(at);
}

ServerResponse apiSkinGet(const Hub& hub, const ServerRequest& req) {
  const std::string nick = nickOf(req);
  if (!nickValid(nick)) return ServerResponse::text(404, std::string(kNotFound));
  auto r = hub.hubDo("GET", "/skins/" + nick + ".png", "", {});
  if (!r) return ServerResponse::text(502, std::string(kSkinHubDown));
  if (r->head.status != 200) return ServerResponse::text(404, std::string(kNotFound));
  ServerResponse out;
  out.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
  out.body = std::move(r->body);
  return out;
}

ServerResponse apiSkinUpload(const Hub& hub, const ServerRequest& req) {
  const std::string nick = nickOf(req);
  if (!nickValid(nick)) return ServerResponse::text(400, std::string(kSkinNick));
  if (req.body.empty()) return ServerResponse::text(400, std::string(kUnreadable));
  // A cut-off image must never reach the hub as if it were whole.
  if (req.body.size() > kSkinBodyLimit) return ServerResponse::text(413, std::string(kSkinTooBig));
  auto r = hub.hubDo("POST", "/api/skin?nick=" + net::queryEscape(nick), req.body,
                     {{"Content-Type", "image/png"}, {"X-Telvo-Token", hub.skinToken(nick)}});
  if (!r) return ServerResponse::text(502, std::string(kSkinUploadHubDown));
  if (r->head.status != 200) return refusal(*r, r->body.size());
  ServerResponse ok;
  ok.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  ok.body = "ok";
  return ok;
}

ServerResponse apiFlagUpload(const Hub& hub, const ServerRequest& req) {
  const std::string nick = nickOf(req);
  if (!nickValid(nick)) return ServerResponse::text(400, std::string(kFlagNick));
  if (req.body.empty()) return ServerResponse::text(400, std::string(kUnreadable));
  if (req.body.size() > kFlagBodyLimit) return ServerResponse::text(413, std::string(kFlagTooBig));
  auto r = hub.hubDo("POST", "/api/flag?nick=" + net::queryEscape(nick), req.body,
                     {{"X-Telvo-Token", hub.skinToken(nick)}}, {ReplyRead::UpTo, kFlagReplyLimit});
  if (!r) return ServerResponse::text(502, std::string(kFlagHubDown));
  if (r->head.status != 200) return refusal(*r, kFlagReplyLimit);
  const std::string_view body = r->body;
  // Parsed in the hub's key order so that only url changes. A reply that is
  // no object, or too deep to be one we rewrite, goes to the page as it came.
  auto parsed = json::parseOrdered(body);
  if (!parsed || !parsed->is_object()) {
    ServerResponse raw;
    raw.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    raw.body = std::string(body);
    return raw;
  }
  auto& doc = *parsed;
  if (auto it = doc.find("url"); it != doc.end() && it->is_string())
    *it = publicFlagURL(it->get<std::string>(), hub.bases());
  ServerResponse out;
  out.headers = {{"Content-Type", "application/json"}};
  out.body = json::writeForPage(doc);
  return out;
}

ServerResponse proxyHubJSON(const Hub& hub, const std::string& path) {
  auto r = hub.hubDo("GET", path, "", {}, {ReplyRead::UpTo, kHubJSONLimit});
  if (!r) return ServerResponse::text(502, std::string(kHubDown));
  ServerResponse out;
  out.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  out.body = std::move(r->body);
  return withHubStatus(r->head.status, std::move(out));
}

ServerResponse apiChronicle(const Hub& hub, const ServerRequest& req) {
  const std::string nick = nickOf(req);
  if (!nickValid(nick)) return ServerResponse::text(400, std::string(kChronicleNick));
  return proxyHubJSON(hub, "/api/chronicle?nick=" + net::queryEscape(nick));
}

ServerResponse apiFame(const Hub& hub, const ServerRequest&) { return proxyHubJSON(hub, "/api/halloffame"); }

}  // namespace telvo::companion
