// SPDX-License-Identifier: MIT
#pragma once
// A small HTTP/1.1 server: one thread waits on every connection, keep-alive,
// request handling as a plain function (run on a small pool) so handlers can
// be called in tests without sockets.
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace telvo::net {

struct ServerRequest {
  std::string method = "GET";
  std::string target;  // as sent: path and query, escaped
  std::string path;    // decoded path, without the query
  std::string query;   // raw query, without '?'
  Headers headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;
  // Builds a request from a target, as the server does (tests use it).
  static std::optional<ServerRequest> fromTarget(std::string method, std::string target);
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;
  // Bytes that live as long as the program (the embedded page and its
  // files): sent instead of body, never copied.
  std::string_view staticBody;

  std::string_view payload() const { return staticBody.data() ? staticBody : std::string_view(body); }

  static ServerResponse text(int status, std::string message);  // "text/plain; charset=utf-8", line break added
  static ServerResponse empty() { return {}; }
  std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

// Largest request body the server reads at all.
inline constexpr std::uint64_t kMaxRequestBody = 32u << 20;

// What is decided once a request's head is in, before a byte of its body is
// read: an answer sent instead (the connection then closes, its body
// unread), or the largest body this request may bring; and whether the
// request proved it comes from whom the server is for (the page's key).
// With a check, only such a request's connection is kept alive, and only
// connections that never brought one are closed to make room at the cap.
struct HeadVerdict {
  std::optional<ServerResponse> answer;
  std::uint64_t bodyLimit = kMaxRequestBody;
  bool trusted = false;
};
// Sees the request without its body.
using HeadCheck = std::function<HeadVerdict(const ServerRequest& head)>;

class HttpServer {
 public:
  // Binds host:port (port 0: the system picks one).
  static Result<std::unique_ptr<HttpServer>> listen(const std::string& host, std::uint16_t port);
  virtual ~HttpServer() = default;
  virtual std::uint16_t port() const = 0;
  // "127.0.0.1:<port>"
  virtual std::string address() const = 0;
  // Serves until stop(); returns the accept error if accepting fails. One
  // serve() at a time; once it has returned, or after stop(), it returns at
  // once. check, when given, sees every request's head first, on the
  // serving thread: it must not wait.
  virtual Result<void> serve(Handler handler, HeadCheck check = {}) = 0;
  // Ends every open connection (a handler already running finishes; its
  // reply is dropped), then waits until serve() has returned and every
  // handler's thread has ended. Safe to call from any thread, a handler's
  // included, and more than once.
  virtual void stop() = 0;
  // A kept-alive connection on which nothing moves for this long is
  // closed: a browser opens several at once for a page's files and then
  // uses one or two. Set before serve().
  virtual void closeIdleAfter(std::chrono::milliseconds limit) = 0;
  static constexpr std::chrono::milliseconds kIdleLimit{15000};
  // Largest request body accepted; larger ones get 413.
  static constexpr std::uint64_t kMaxBody = kMaxRequestBody;
  // A request's bytes, from its first to the last of its body, must all
  // arrive within this time; a slower one is dropped with its connection.
  static constexpr std::chrono::seconds kRequestDeadline{30};
  // Connections served at once. The page uses about six; the rest is room
  // for idle ones the browser opens ahead. Past it, a few more are taken,
  // and for each one the oldest connection that never brought a trusted
  // request is closed; only past those further ones wait to be accepted.
  static constexpr size_t kMaxConnections = 128;
  static constexpr size_t kOverCap = 16;
  // However it is used, a connection takes no new request after this long
  // from its opening: the answer to the first one after it says so and
  // closes it.
  static constexpr std::chrono::seconds kConnectionLifetime{60};
  // Called whenever connections that never showed the key fill the server:
  // one had to be closed to make room, or a new one had to wait. The page
  // may go unheard meanwhile, through no fault of its own. Set before
  // serve(); called on the serving thread, at once and then every second
  // while the server stays full.
  virtual void onCrowded(std::function<void()> note) = 0;
  // Runs work on the handlers' pool once delay has passed, while serving:
  // work that may wait, without a thread of its own for it. Work not yet
  // started when the server stops is dropped. Safe from any thread.
  virtual void post(std::function<void()> work, std::chrono::milliseconds delay = {}) = 0;
  // Runs work on the serving thread itself once delay has passed, while
  // serving: work that never waits (every connection waits while it runs),
  // which then needs no thread. Work not yet run when the server stops is
  // dropped. Safe from any thread.
  virtual void postQuick(std::function<void()> work, std::chrono::milliseconds delay) = 0;
  // postQuick as an HTTP client's alarms: the client's time limits are then
  // kept by the serving thread, not by a thread for each request.
  Alarms alarms();
  // Calls tick on the serving thread every period while serving (the first
  // a period after serve() begins); it must not wait. Set before serve().
  virtual void every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
  // For tests: the limits above, set before serve().
  virtual void limitRequests(std::chrono::milliseconds deadline, size_t connections,
                             std::chrono::milliseconds lifetime = kConnectionLifetime) = 0;
};

}  // namespace telvo::net
