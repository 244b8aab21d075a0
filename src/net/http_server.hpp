// SPDX-License-Identifier: MIT
#pragma once
// A small synchronous HTTP/1.1 server: one thread per connection, keep-alive,
// request handling as a plain function so handlers can be called in tests
// without sockets.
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

class HttpServer {
 public:
  // Binds host:port (port 0: the system picks one).
  static Result<std::unique_ptr<HttpServer>> listen(const std::string& host, std::uint16_t port);
  virtual ~HttpServer() = default;
  virtual std::uint16_t port() const = 0;
  // "127.0.0.1:<port>"
  virtual std::string address() const = 0;
  // Serves until stop(); returns the accept error if accepting fails. One
  // serve() at a time; after stop() it returns at once.
  virtual Result<void> serve(Handler handler) = 0;
  // Ends every open connection (a handler already running finishes; its
  // reply is dropped), then waits until serve() has returned and every
  // connection's thread has ended. Safe to call from any thread, a
  // handler's included, and more than once.
  virtual void stop() = 0;
  // A kept-alive connection on which nothing moves for this long is
  // closed, and its thread ends: a browser opens several at once for a
  // page's files and then uses one or two. Set before serve().
  virtual void closeIdleAfter(std::chrono::milliseconds limit) = 0;
  static constexpr std::chrono::milliseconds kIdleLimit{15000};
  // Largest request body accepted; larger ones get 413.
  static constexpr std::uint64_t kMaxBody = 32u << 20;
};

}  // namespace telvo::net
