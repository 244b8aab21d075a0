// SPDX-License-Identifier: MIT
#include "net/http_server.hpp"

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "net/stoppable_stream.hpp"
#include "net/url.hpp"
#include "platform/socket.hpp"

namespace telvo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> ServerRequest::header(std::string_view name) const { return findHeader(headers, name); }
std::optional<std::string> ServerResponse::header(std::string_view name) const { return findHeader(headers, name); }

std::optional<std::string> ServerRequest::queryValue(std::string_view name) const {
  return net::queryValue(query, name);
}

std::optional<ServerRequest> ServerRequest::fromTarget(std::string method, std::string target) {
  ServerRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  std::string_view t = r.target;
  size_t q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  auto path = percentDecode(rawPath, false);
  if (!path) return std::nullopt;
  r.path = std::move(*path);
  return r;
}

ServerResponse ServerResponse::text(int status, std::string message) {
  ServerResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(message);
  r.body.push_back('\n');
  return r;
}

namespace {

// Every way a handler can fail becomes a 500 for this one request.
ServerResponse callHandler(const Handler& handler, const ServerRequest& req) {
  try {
    return handler(req);
  } catch (const std::exception& e) {
    return ServerResponse::text(500, std::string("внутренняя ошибка: ") + e.what());
  } catch (...) {
    return ServerResponse::text(500, "внутренняя ошибка");
  }
}

// Threads and sockets: each connection has a session thread that owns its
// socket and alone reads, writes and closes it. stop() raises a StopSignal,
// which wakes the session's stream wherever it waits. Where shutting a
// socket down wakes its reader at once (Linux), stop() also does that, through a copy of the
// descriptor kept in the session's record and only while the record says the
// session has not yet finished: it never touches a socket that its owner is
// closing or has closed. Finished sessions are joined by the accept loop as
// it goes and by stop() at the end.
class BeastServer final : public HttpServer {
 public:
  BeastServer() : acceptor_(ioc_) {}
  ~BeastServer() override {
    stop();
    beast::error_code ec;
    acceptor_.close(ec);
  }

  Result<void> bind(const std::string& host, std::uint16_t port) {
    beast::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return makeError("listen tcp " + host + ": " + ec.message());
    tcp::endpoint ep(addr, port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) platform::keepFromChildren(static_cast<std::uintptr_t>(acceptor_.native_handle()));
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return makeError("listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    host_ = host;
    return {};
  }

  std::uint16_t port() const override { return port_; }
  void closeIdleAfter(std::chrono::milliseconds limit) override { idleLimit_ = limit; }
  void onCrowded(std::function<void()> note) override { onCrowded_ = std::move(note); }
  std::string address() const override { return host_ + ":" + std::to_string(port_); }

  void limitRequests(std::chrono::milliseconds deadline, size_t connections,
                     std::chrono::milliseconds lifetime) override {
    deadline_ = deadline;
    maxConnections_ = std::max<size_t>(connections, 1);
    lifetime_ = lifetime;
  }

  Result<void> serve(Handler handler, HeadCheck check) override {
    {
      std::lock_guard lk(mu_);
      if (stopped_ || serving_) return {};
      serving_ = true;
    }
    auto shared = std::make_shared<const Rules>(
        Rules{std::move(handler), std::move(check), deadline_, idleLimit_, lifetime_});
    Result<void> result;
    for (;;) {
      {
        // Past the cap and the few over it, new connections wait in the
        // system's queue.
        std::unique_lock lk(mu_);
        const size_t room = maxConnections_ + (shared->check ? kOverCap : 0);
        if (!stopped_ && active_ >= room) {
          lk.unlock();
          noteCrowded();
          lk.lock();
        }
        sessionEnded_.wait(lk, [this, room] { return stopped_ || active_ < room; });
      }
      tcp::socket sock(ioc_);
      beast::error_code ec;
      acceptor_.accept(sock, ec);
      std::vector<std::thread> finished;
      bool stopping = false;
      bool crowded = false;
      {
        std::lock_guard lk(mu_);
        finished = takeFinished();
        stopping = stopped_;
        if (!stopping && !ec) startSession(std::move(sock), shared);
        // Over the cap, connections that never proved themselves make room,
        // the oldest first: whoever holds many open cannot crowd out the
        // page, whose connections are trusted or new.
        if (!stopping && shared->check) crowded = shedUntrusted();
      }
      if (crowded) noteCrowded();
      for (auto& t : finished) t.join();
      if (stopping) break;
      if (!ec) continue;
      // Running out of descriptors or an aborted handshake is passing.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      result = makeError("accept: " + ec.message());
      break;
    }
    std::lock_guard lk(mu_);
    serving_ = false;
    servingDone_.notify_all();
    return result;
  }

  void stop() override {
    std::list<Session> sessions;
    {
      std::lock_guard lk(mu_);
      if (!stopped_) {
        stopped_ = true;
        stopSignal_.raise();
        sessionEnded_.notify_all();
        // Also wakes blocked readers where the system does so (Linux),
        // should the signal's datagram be lost.
        for (auto& s : sessions_)
          if (!s.state->done) platform::shutdownSocket(s.state->socket);
        sessions.splice(sessions.end(), sessions_);
      }
    }
    wakeAcceptor();
    // A handler that stops the server must not wait for its own thread.
    for (auto& s : sessions) {
      if (!s.thread.joinable()) continue;
      if (s.thread.get_id() == std::this_thread::get_id())
        s.thread.detach();
      else
        s.thread.join();
    }
    std::unique_lock lk(mu_);
    servingDone_.wait(lk, [this] { return !serving_; });
  }

 private:
  // Shared with the session's thread, which may outlive its place in the
  // list (a handler that stops the server). Guarded by mu_.
  struct SessionState {
    std::uintptr_t socket = 0;  // the descriptor, for stop() to shut down
    bool done = false;          // its owner is closing it: hands off
    bool trusted = false;       // it brought a trusted request
    bool shed = false;          // shut down to make room
  };
  struct Session {
    std::thread thread;
    std::shared_ptr<SessionState> state;
  };

  // What every connection of one serve() follows.
  struct Rules {
    Handler handler;
    HeadCheck check;
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds idleLimit;
    std::chrono::milliseconds lifetime;
  };

  // Called with mu_ held: while more sessions run than the cap allows,
  // shuts down the oldest that never brought a trusted request (the list
  // is in the order they were opened). Their threads end by themselves.
  // True when one was shut down.
  bool shedUntrusted() {
    size_t running = 0;
    bool shed = false;
    for (const auto& s : sessions_) running += !s.state->done && !s.state->shed ? 1 : 0;
    for (auto& s : sessions_) {
      if (running <= maxConnections_) break;
      if (s.state->done || s.state->shed || s.state->trusted) continue;
      s.state->shed = true;
      shed = true;
      platform::shutdownSocket(s.state->socket);
      --running;
    }
    return shed;
  }

  void noteCrowded() {
    if (onCrowded_) onCrowded_();
  }

  // Called with mu_ held.
  void startSession(tcp::socket sock, const std::shared_ptr<const Rules>& rules) {
    const auto native = static_cast<std::uintptr_t>(sock.native_handle());
    platform::keepFromChildren(native);
    auto state = std::make_shared<SessionState>(SessionState{native, false});
    auto it = sessions_.insert(sessions_.end(), Session{{}, state});
    try {
      auto socket = std::make_shared<tcp::socket>(std::move(sock));
      it->thread = std::thread([this, state, rules, s = std::move(socket)] {
        try {
          session(*s, stopSignal_, *rules, [this, &state] {
            std::lock_guard lk(mu_);
            state->trusted = true;
          });
        } catch (...) {
          // Nothing of one connection may take the process down: it is
          // dropped, and the log says why.
          logCurrentException("server: connection dropped");
        }
        std::lock_guard lk(mu_);
        state->done = true;
        --active_;
        sessionEnded_.notify_all();
        // The socket closes when this function's captures go, after the
        // record says so.
      });
      ++active_;
    } catch (...) {
      sessions_.erase(it);  // the socket closes with the lambda that never ran
      logLine("server: no thread for a connection; it is closed");
    }
  }

  // Called with mu_ held: the threads of finished sessions, out of the list.
  std::vector<std::thread> takeFinished() {
    std::vector<std::thread> out;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (!it->state->done) {
        ++it;
        continue;
      }
      out.push_back(std::move(it->thread));
      it = sessions_.erase(it);
    }
    return out;
  }

  // A blocking accept is not woken by anything another thread may safely do
  // to the acceptor; a connection of our own wakes it. (Shutting the
  // listening socket down would wake it on Linux, but under Windows it leaves
  // connections hanging instead of refused.)
  void wakeAcceptor() {
    beast::error_code ec;
    tcp::socket waker(ioc_);
    waker.connect(tcp::endpoint(asio::ip::make_address(host_.empty() ? "127.0.0.1" : host_, ec), port_), ec);
  }

  static void session(tcp::socket& sock, const StopSignal& stop, const Rules& rules,
                      const std::function<void()>& markTrusted) {
    StoppableStream stream(sock, stop);
    stream.giveUpAfter(rules.idleLimit);
    const auto lastRequestBy = std::chrono::steady_clock::now() + rules.lifetime;
    beast::flat_buffer buf;
    for (;;) {
      beast::error_code ec;
      // The request's time runs from its first byte; before that the
      // connection is only idle. (Its lifetime ends with an answer that
      // says so, never while idle: a browser may be sending on it just
      // then, and would have to find out and send again.)
      if (buf.size() == 0) {
        stream.deadline(std::nullopt);
        buf.commit(stream.read_some(buf.prepare(4096), ec));
        if (ec) break;
      }
      stream.deadline(std::chrono::steady_clock::now() + rules.deadline);
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBody);
      parser.header_limit(64 * 1024);
      http::read_header(stream, buf, parser, ec);
      if (ec == http::error::body_limit) {
        writeResponse(stream, ServerResponse::text(413, "слишком большой запрос"), false);
        break;
      }
      if (ec) break;
      auto& msg = parser.get();
      bool keepAlive = msg.keep_alive() && std::chrono::steady_clock::now() < lastRequestBy;
      const bool head = msg.method() == http::verb::head;
      auto req = ServerRequest::fromTarget(std::string(msg.method_string()), std::string(msg.target()));
      if (!req) {
        // The body, if any, is never read, so the connection cannot go on.
        writeResponse(stream, ServerResponse::text(400, "неверный адрес запроса"), false, head);
        break;
      }
      for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      HeadVerdict verdict = rules.check ? rules.check(*req) : HeadVerdict{};
      // Without the key a connection gets one answer: a program that holds
      // many open and keeps them busy would otherwise fill every slot.
      if (rules.check && !verdict.trusted) keepAlive = false;
      if (verdict.trusted) markTrusted();
      if (!verdict.answer && parser.content_length() && *parser.content_length() > verdict.bodyLimit)
        verdict.answer = ServerResponse::text(413, "слишком большой запрос");
      if (verdict.answer) {
        writeResponse(stream, *verdict.answer, false, head);
        lingerBriefly(sock, stream);
        return;
      }
      parser.body_limit(verdict.bodyLimit);
      http::read(stream, buf, parser, ec);
      if (ec == http::error::body_limit) {
        writeResponse(stream, ServerResponse::text(413, "слишком большой запрос"), false);
        break;
      }
      if (ec) break;
      stream.deadline(std::nullopt);
      req->body = std::move(msg.body());
      const ServerResponse res = callHandler(rules.handler, *req);
      if (!writeResponse(stream, res, keepAlive, head) || !keepAlive) break;
    }
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  // A socket closed with unread bytes in its queue resets the connection,
  // which can destroy the answer before the client reads it; so after an
  // answer given without reading the body, what the client still sends in
  // the next second is read and dropped (on loopback a whole refused body
  // fits in it, and no byte of it is kept).
  static void lingerBriefly(tcp::socket& sock, StoppableStream& stream) {
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    stream.deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    char scrap[16384];
    for (std::uint64_t total = 0; !ec && total <= kMaxBody;) total += stream.read_some(asio::buffer(scrap), ec);
  }

  static bool writeResponse(StoppableStream& stream, const ServerResponse& r, bool keepAlive, bool head = false) {
    // The body is sent from where it lies; the response only points at it.
    using Body = http::span_body<const char>;
    http::response<Body> res{static_cast<http::status>(r.status), 11};
    // Nothing this server sends may be framed by another page or read as
    // another type than it says; a handler may widen the policy it sets.
    res.set("X-Frame-Options", "DENY");
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.set("X-Content-Type-Options", "nosniff");
    for (const auto& [k, v] : r.headers) res.set(k, v);
    res.keep_alive(keepAlive);
    const std::string_view bytes = r.payload();
    beast::error_code ec;
    if (head) {
      res.content_length(bytes.size());
      http::response_serializer<Body> sr{res};
      http::write_header(stream, sr, ec);
      return !ec;
    }
    res.body() = Body::value_type(bytes.data(), bytes.size());
    res.prepare_payload();
    http::write(stream, res, ec);
    return !ec;
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string host_;
  std::mutex mu_;
  std::condition_variable servingDone_;
  std::condition_variable sessionEnded_;  // active_ fell, or stopped_
  size_t active_ = 0;                     // sessions not yet done
  size_t maxConnections_ = kMaxConnections;
  std::chrono::milliseconds deadline_ = kRequestDeadline;
  std::list<Session> sessions_;
  bool stopped_ = false;
  bool serving_ = false;
  StopSignal stopSignal_{ioc_};  // stopped_, for the connections' streams
  std::chrono::milliseconds idleLimit_ = kIdleLimit;
  std::chrono::milliseconds lifetime_ = kConnectionLifetime;
  std::function<void()> onCrowded_;
};

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& host, std::uint16_t port) {
  auto s = std::make_unique<BeastServer>();
  if (auto r = s->bind(host, port); !r) return r.error();
  return std::unique_ptr<HttpServer>(std::move(s));
}

}  // namespace telvo::net
