// SPDX-License-Identifier: MIT
#pragma once
// The one HTTP client interface. Two backends stand behind it: libcurl on the
// development twin and WinHTTP on Windows, so the release needs no TLS library
// of its own and follows the system's proxy.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace telvo::net {

using Headers = std::vector<std::pair<std::string, std::string>>;
// The first value of a header, its name compared ignoring case.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overall limit for this request; none by default (a long body may take as
  // long as it needs).
  std::optional<std::chrono::milliseconds> timeout;
  // false: a redirect is the answer, for a caller that decides itself what
  // goes to the next address (a credential must not follow to another host).
  bool followRedirects = true;
};

struct ResponseHead {
  int status = 0;
  Headers headers;  // names as the server sent them
  std::string url;  // the final address after redirects
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  // Declared body length, when the server declared one.
  std::optional<long long> contentLength() const;
};

// Receives the response as it streams. onHead runs once the final response's
// headers are in; returning false skips the body. onData runs for every piece
// of the body; returning false stops the transfer, which then fails with
// ErrorKind::Aborted.
struct Receiver {
  std::function<bool(const ResponseHead&)> onHead;
  std::function<bool(std::string_view)> onData;
};

// Runs fire once the time at has come.
using Alarms = std::function<void(std::chrono::steady_clock::time_point at, std::function<void()> fire)>;

// What the client's settings are; the shared client uses the defaults.
struct ClientConfig {
  std::chrono::seconds connectTimeout{15};
  std::chrono::seconds keepAliveInterval{30};
  std::chrono::seconds tlsHandshakeTimeout{20};
  std::chrono::seconds responseHeaderTimeout{60};
  int maxIdleConnections = 100;
  std::chrono::seconds idleConnectionLifetime{90};
  int maxRedirects = 10;
  // A transfer that moves no byte for this long is given up (the curl
  // backend; on Windows WinHTTP's receive time-out, 60 s a read, plays that part).
  std::chrono::milliseconds stallTimeout{30000};
  std::string userAgent{};  // empty: the launcher's own
  // Calls fire, on a thread that never waits, once the time has come: how a
  // request's overall time limit cuts short a call that blocks (WinHTTP's).
  // Without it the WinHTTP backend starts a thread of its own for each
  // request with a limit, and under Wine each thread costs about a megabyte.
  Alarms alarms{};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and streams the final response into the receiver. The
  // result is the response head, or an error for a transport failure (could
  // not connect, timed out, reset, too many redirects) or an abort.
  virtual Result<ResponseHead> send(const Request& request, const Receiver& receiver) = 0;
};

std::unique_ptr<HttpClient> makeHttpClient(const ClientConfig& config = {});

// A whole response in memory, with a cap so that a hostile server cannot make
// the launcher allocate without bound.
struct Response {
  ResponseHead head;
  std::string body;
};
Result<Response> fetch(HttpClient& client, const Request& request, size_t maxBody = 64u << 20);
// The head and no more than the first keep bytes of the body: the transfer
// stops there. Once the head is in, the answer stands even if the body then
// breaks off; only a request that got no head at all fails.
Result<Response> fetchPrefix(HttpClient& client, const Request& request, size_t keep);
// No more than the first keep bytes of the body: the transfer stops there and
// the rest is never read. Unlike fetchPrefix, a body that breaks off before
// keep bytes fails as with fetch.
Result<Response> fetchUpTo(HttpClient& client, const Request& request, size_t keep);

// Whether an error means that the server could not be reached or stopped
// answering (by its kind, or by its text where a wrapped message kept only
// that), as opposed to an answer that was wrong.
bool connectionTrouble(const Error& error);
// For connection trouble, a new error of the same kind: the advice first,
// then the error's own text in parentheses on a second line; any other
// error comes back unchanged.
Error adviseOnConnectionTrouble(const Error& error, std::string_view advice);

}  // namespace telvo::net
