// SPDX-License-Identifier: MIT
#pragma once
// An in-process HTTP/1.1 peer on a loopback port chosen by the system, with
// fault injection. Each request is answered by the route whose path matches
// (exact, or the longest prefix ending in '/'), and counted.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::fakes {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Faults, applied to the body as it is sent:
  std::optional<size_t> truncateAfter;  // declare the full length, send this many bytes, close
  std::optional<size_t> resetAfter;     // send this many bytes, then reset the connection
  std::chrono::milliseconds chunkDelay{0};  // pause between pieces (slow body)
  size_t pieceSize = 16 * 1024;             // 1 with a delay: a trickle
  std::chrono::milliseconds headDelay{0};   // pause before anything is sent
  std::chrono::milliseconds headTrickle{0};  // the head sent a byte at a time, with this pause after each
  bool chunked = false;                 // Transfer-Encoding: chunked instead of Content-Length
  bool endless = false;                 // chunked, the body sent again and again until the peer leaves

  static FakeReply ok(std::string body, std::string type = "application/octet-stream");
  static FakeReply code(int status, std::string body = "");
  static FakeReply redirect(std::string location, int code = 302);
};

using FakeRoute = std::function<FakeReply(const FakeRequest&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path = "/") const;

  void route(std::string path, FakeRoute r);
  void serveBody(std::string path, std::string body);  // a static 200
  // Requests seen for a path (target without query), and in total.
  int count(std::string_view path) const;
  int total() const { return total_.load(); }
  // Connections accepted so far (keep-alive shows as fewer than requests).
  int connections() const { return connections_.load(); }
  std::vector<FakeRequest> requests() const;
  void reset();  // forget routes and counters
  // A pause before every reply that has none of its own: a slow server, so
  // that a client's steps take long enough to be interrupted at random.
  void setReplyDelay(std::chrono::milliseconds d) { replyDelayMs_.store(d.count()); }

 private:
  struct Impl;
  FakeReply dispatch(const FakeRequest& req);
  void record(const FakeRequest& req);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, FakeRoute> routes_;
  std::map<std::string, int, std::less<>> counts_;
  std::vector<FakeRequest> log_;
  std::atomic<int> total_{0};
  std::atomic<std::int64_t> replyDelayMs_{0};
  std::atomic<int> connections_{0};
};

}  // namespace telvo::fakes
