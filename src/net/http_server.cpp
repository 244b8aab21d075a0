// SPDX-License-Identifier: MIT
#include "net/http_server.hpp"

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ip/udp.hpp>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.hpp"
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

using Clock = std::chrono::steady_clock;

// A loopback UDP pair that wakes the serving loop from other threads: a
// datagram to the bell makes it readable until the loop reads it.
class Doorbell {
 public:
  explicit Doorbell(asio::io_context& ioc) : bell_(ioc), ringer_(ioc) {
    beast::error_code ec;
    for (auto* s : {&bell_, &ringer_}) {
      if (!ec) s->open(asio::ip::udp::v4(), ec);
      if (!ec) platform::keepFromChildren(static_cast<std::uintptr_t>(s->native_handle()));
      if (!ec) s->bind({asio::ip::address_v4::loopback(), 0}, ec);
      if (!ec) s->non_blocking(true, ec);
    }
    if (!ec) at_ = bell_.local_endpoint(ec);
    works_ = !ec;
  }
  bool works() const { return works_; }
  std::uintptr_t handle() { return static_cast<std::uintptr_t>(bell_.native_handle()); }
  // One thread at a time (the server's lock).
  void ring() {
    beast::error_code ec;
    if (works_) ringer_.send_to(asio::buffer("!", 1), at_, 0, ec);
  }
  // The loop's thread only.
  void quiet() {
    char scrap[64];
    beast::error_code ec;
    asio::ip::udp::endpoint from;
    while (works_ && !ec) bell_.receive_from(asio::buffer(scrap), from, 0, ec);
  }

 private:
  asio::ip::udp::socket bell_, ringer_;
  asio::ip::udp::endpoint at_;
  bool works_ = false;
};

// One thread serves every connection: it waits on all their sockets at once,
// reads and parses what has come, writes what is ready and keeps each one's
// time limits, so a connection that waits costs no thread. (Under Wine each
// thread holds about a megabyte, and a browser opens several connections at
// once for a page's files.) Handlers run on a small pool that grows only
// while a request waits for one (a handler may wait on the network) and
// shrinks when idle; the head check runs on the serving thread.
class LoopServer final : public HttpServer {
 public:
  LoopServer() : acceptor_(ioc_), doorbell_(ioc_) {}
  ~LoopServer() override {
    stop();
    beast::error_code ec;
    acceptor_.close(ec);
  }

  Result<void> bind(const std::string& host, std::uint16_t port) {
    if (!doorbell_.works()) return makeError("listen tcp " + host + ": no loopback socket to wake the server");
    beast::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return makeError("listen tcp " + host + ": " + ec.message());
    tcp::endpoint ep(addr, port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) platform::keepFromChildren(static_cast<std::uintptr_t>(acceptor_.native_handle()));
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) return makeError("listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    host_ = host;
    return {};
  }

  std::uint16_t port() const override { return port_; }
  void closeIdleAfter(std::chrono::milliseconds limit) override { idleLimit_ = limit; }
  void onCrowded(std::function<void()> note) override { onCrowded_ = std::move(note); }
  void every(std::chrono::milliseconds period, std::function<void()> tick) override {
    tickPeriod_ = std::max(period, std::chrono::milliseconds(1));
    tick_ = std::move(tick);
  }
  void post(std::function<void()> work, std::chrono::milliseconds delay) override {
    postAt(Clock::now() + delay, Posted{std::move(work), false});
  }
  void postQuick(std::function<void()> work, std::chrono::milliseconds delay) override {
    postAt(Clock::now() + delay, Posted{std::move(work), true});
  }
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
      loopThread_ = std::this_thread::get_id();
    }
    handler_ = std::make_shared<const Handler>(std::move(handler));
    check_ = std::move(check);
    nextTick_ = Clock::now() + tickPeriod_;
    Result<void> result;
    try {
      result = loop();
    } catch (...) {
      logCurrentException("server");
      result = makeError("server: the serving loop failed");
    }
    conns_.clear();  // closes every socket
    // Whatever ended it, the server is done: workers stop, and those that
    // stop() has not taken are joined here.
    std::list<Worker> workers;
    {
      std::lock_guard lk(mu_);
      endWorkLocked();
      workers.splice(workers.end(), workers_);
    }
    for (auto& w : workers) w.thread.join();
    std::lock_guard lk(mu_);
    serving_ = false;
    servingDone_.notify_all();
    return result;
  }

  void stop() override {
    std::list<Worker> workers;
    {
      std::lock_guard lk(mu_);
      if (!stopped_) {
        endWorkLocked();
        ringLocked();
      }
      // The serving loop itself (a crowd note that stops) cannot wait for
      // its own end; it ends as soon as it looks again.
      if (serving_ && loopThread_ == std::this_thread::get_id()) return;
      workers.splice(workers.end(), workers_);
    }
    // A handler that stops the server must not wait for its own thread.
    for (auto& w : workers) {
      if (!w.thread.joinable()) continue;
      if (w.thread.get_id() == std::this_thread::get_id())
        w.thread.detach();
      else
        w.thread.join();
    }
    std::unique_lock lk(mu_);
    servingDone_.wait(lk, [this] { return !serving_; });
  }

 private:
  enum class Phase {
    Idle,      // waiting for a request's first byte
    Head,      // reading a request's head
    Body,      // reading its body
    Handling,  // a handler has it
    Writing,   // sending the answer
    Linger,    // answered without reading the body: reading what still comes, for a moment
  };

  struct Conn {
    explicit Conn(tcp::socket s, std::uint64_t n, Clock::time_point now, std::chrono::milliseconds lifetime)
        : sock(std::move(s)), id(n), lastMoved(now), lastRequestBy(now + lifetime) {}
    tcp::socket sock;
    std::uint64_t id;
    Phase phase = Phase::Idle;
    bool trusted = false;  // it brought a trusted request
    bool peerDone = false; // the client has sent all it will send
    bool dead = false;     // closed; the record goes at the end of the round
    Clock::time_point lastMoved;       // the last byte read or written
    Clock::time_point lastRequestBy;   // its lifetime: no keep-alive after this
    Clock::time_point requestDue{};    // the request's deadline, from its first byte
    beast::flat_buffer in;             // read and not yet parsed
    std::optional<http::request_parser<http::string_body>> parser;
    std::optional<ServerRequest> req;  // the head, once read
    bool keepAlive = false;
    bool head = false;                 // a HEAD request: the answer without its body
    // The answer being sent: its head, then the body where it lies.
    ServerResponse res;
    std::string out;
    size_t sent = 0;
    bool lingerAfter = false;
    std::uint64_t drained = 0;
  };

  // A request for the handler, or work posted from outside (conn 0).
  struct Job {
    std::uint64_t conn;
    ServerRequest req;
    Clock::time_point queued;
    std::function<void()> work;
  };
  struct Done {
    std::uint64_t conn;
    ServerResponse res;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by mu_
  };
  // A worker waiting for a job, on its own condition (guarded by mu_).
  struct IdleWorker {
    std::condition_variable cv;
    bool called = false;
  };

  // How long a request waits for a busy pool before another worker starts,
  // and how long an idle worker stays.
  static constexpr std::chrono::milliseconds kSpawnAfter{20};
  static constexpr std::chrono::seconds kWorkerIdle{5};
  // With no news the loop looks again after this long (should a doorbell's
  // datagram be lost).
  static constexpr std::chrono::milliseconds kLongestWait{1000};

  size_t room() const { return maxConnections_ + (check_ ? kOverCap : 0); }

  Result<void> loop() {
    std::vector<platform::SocketWait> waits;
    std::vector<Conn*> waiting;
    Clock::time_point acceptPausedUntil{};
    Clock::time_point lastCrowdNote{};
    for (;;) {
      doorbell_.quiet();
      std::deque<Done> done;
      std::vector<std::thread> finished;
      Clock::time_point posted;
      std::vector<std::function<void()>> quick;
      {
        std::lock_guard lk(mu_);
        if (stopped_) return {};
        rung_ = false;
        done.swap(results_);
        finished = takeFinishedWorkers();
        posted = queueDueWork(Clock::now(), quick);
      }
      for (auto& work : quick) runPosted(work);
      for (auto& t : finished) t.join();
      for (auto& d : done) {
        Conn* c = find(d.conn);
        if (c && c->phase == Phase::Handling) guarded(*c, [&] { answer(*c, std::move(d.res), c->keepAlive, false); });
      }

      const auto now = Clock::now();
      if (tick_ && now >= nextTick_) {
        try {
          tick_();
        } catch (...) {
          logCurrentException("server: tick");
        }
        nextTick_ = std::max(nextTick_ + tickPeriod_, now);
      }
      Clock::time_point wake = std::min(now + kLongestWait, posted);
      if (tick_) wake = std::min(wake, nextTick_);
      for (auto& c : conns_) {
        if (c.dead) continue;
        const auto due = dueOf(c);
        if (due <= now)
          close(c);
        else
          wake = std::min(wake, due);
      }
      sweep();
      wake = std::min(wake, startWorkers(now));

      const bool full = conns_.size() >= room();
      // While the server is full the page may go unheard: said at once and
      // then every second it stays so.
      if (full && now - lastCrowdNote >= std::chrono::seconds(1)) {
        lastCrowdNote = now;
        noteCrowded();
      }
      const bool accepting = !full && now >= acceptPausedUntil;
      if (!full && !accepting) wake = std::min(wake, acceptPausedUntil);

      waits.clear();
      waiting.clear();
      waits.push_back({doorbell_.handle(), true});
      if (accepting) waits.push_back({static_cast<std::uintptr_t>(acceptor_.native_handle()), true});
      for (auto& c : conns_) {
        if (c.phase == Phase::Handling) continue;
        waits.push_back({static_cast<std::uintptr_t>(c.sock.native_handle()), c.phase != Phase::Writing,
                         c.phase == Phase::Writing});
        waiting.push_back(&c);
      }
      const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
      if (!platform::waitSockets(waits, std::max(timeout, std::chrono::milliseconds(0)))) {
        // The wait itself failed: a socket went bad under it. Once more, a
        // moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const size_t first = accepting ? 2 : 1;
      for (size_t i = 0; i < waiting.size(); ++i) {
        Conn& c = *waiting[i];
        if (c.dead) continue;
        if (waits[first + i].writable) guarded(c, [&] { sendSome(c); });
        else if (waits[first + i].readable) guarded(c, [&] { readSome(c); });
      }
      sweep();
      if (accepting && waits[1].readable) {
        if (auto r = acceptAll(acceptPausedUntil); !r) return r;
      }
    }
  }

  // Takes new connections while there is room; over the cap, the oldest
  // that never proved themselves make room.
  Result<void> acceptAll(Clock::time_point& pausedUntil) {
    while (conns_.size() < room()) {
      tcp::socket sock(ioc_);
      beast::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
      // Running out of descriptors or an aborted handshake is passing.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space) {
        pausedUntil = Clock::now() + std::chrono::milliseconds(50);
        return {};
      }
      if (ec) return makeError("accept: " + ec.message());
      platform::keepFromChildren(static_cast<std::uintptr_t>(sock.native_handle()));
      sock.non_blocking(true, ec);
      if (ec) continue;  // closed with it
      conns_.emplace_back(std::move(sock), nextId_++, Clock::now(), lifetime_);
      if (check_ && shedUntrusted()) noteCrowded();
    }
    return {};
  }

  // While more connections are open than the cap allows, closes the oldest
  // that never brought a trusted request (the list is in the order they
  // were opened). True when one was closed.
  bool shedUntrusted() {
    size_t open = conns_.size();
    bool shed = false;
    for (auto& c : conns_) {
      if (open <= maxConnections_) break;
      if (c.dead || c.trusted) continue;
      close(c);
      shed = true;
      --open;
    }
    sweep();
    return shed;
  }

  Clock::time_point dueOf(const Conn& c) const {
    switch (c.phase) {
      case Phase::Idle:
      case Phase::Writing: return c.lastMoved + idleLimit_;
      case Phase::Head:
      case Phase::Body: return std::min(c.requestDue, c.lastMoved + idleLimit_);
      case Phase::Linger: return c.requestDue;
      case Phase::Handling: break;
    }
    return Clock::time_point::max();
  }

  Conn* find(std::uint64_t id) {
    for (auto& c : conns_)
      if (c.id == id && !c.dead) return &c;
    return nullptr;
  }

  // Nothing of one connection may take the process down: it is dropped,
  // and the log says why.
  template <class F>
  void guarded(Conn& c, F&& f) {
    try {
      f();
    } catch (...) {
      logCurrentException("server: connection dropped");
      close(c);
    }
  }

  void close(Conn& c) {
    if (c.dead) return;
    beast::error_code ec;
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    c.sock.close(ec);
    c.dead = true;
  }
  void sweep() { conns_.remove_if([](const Conn& c) { return c.dead; }); }

  void readSome(Conn& c) {
    beast::error_code ec;
    if (c.phase == Phase::Linger) {
      char scrap[16384];
      for (int i = 0; i < 16 && !ec; ++i) c.drained += c.sock.read_some(asio::buffer(scrap), ec);
      if ((ec && ec != asio::error::would_block && ec != asio::error::try_again) || c.drained > kMaxBody) close(c);
      return;
    }
    size_t got = 0;
    // A fair share per round: one connection's body cannot hold up the rest.
    for (int i = 0; i < 4 && !ec; ++i) {
      const size_t n = c.sock.read_some(c.in.prepare(65536), ec);
      c.in.commit(n);
      got += n;
    }
    if (got) {
      c.lastMoved = Clock::now();
      if (c.phase == Phase::Idle) beginRequest(c);
      advance(c);
    }
    if (c.dead || !ec || ec == asio::error::would_block || ec == asio::error::try_again) return;
    // A client may send its request and end its side at once: it still
    // gets its answer, and then the connection ends.
    if (ec == asio::error::eof && c.phase == Phase::Handling)
      c.peerDone = true;
    else
      close(c);
  }

  // The request's time runs from its first byte; before that the connection
  // is only idle. (Its lifetime ends with an answer that says so, never while
  // idle: a browser may be sending on it just then, and would have to find
  // out and send again.)
  void beginRequest(Conn& c) {
    c.phase = Phase::Head;
    c.requestDue = Clock::now() + deadline_;
    c.parser.emplace();
    c.parser->body_limit(kMaxBody);
    c.parser->header_limit(64 * 1024);
    c.req.reset();
  }

  // Parses what has come, as far as it goes.
  void advance(Conn& c) {
    beast::error_code ec;
    if (c.phase == Phase::Head) {
      const size_t n = c.parser->put(c.in.data(), ec);
      c.in.consume(n);
      if (ec == http::error::need_more) return;
      if (ec == http::error::body_limit) return refuse(c, ServerResponse::text(413, "слишком большой запрос"), false);
      if (ec) return close(c);
      if (!c.parser->is_header_done()) return;
      if (!headDone(c)) return;
    }
    while (c.phase == Phase::Body && !c.parser->is_done()) {
      if (c.in.size() == 0) return;
      const size_t n = c.parser->put(c.in.data(), ec);
      c.in.consume(n);
      if (ec == http::error::need_more) return;
      if (ec == http::error::body_limit) return refuse(c, ServerResponse::text(413, "слишком большой запрос"), false);
      if (ec) return close(c);
      if (n == 0) return;
    }
    if (c.phase != Phase::Body) return;
    c.req->body = std::move(c.parser->get().body());
    c.parser.reset();
    c.phase = Phase::Handling;
    std::lock_guard lk(mu_);
    jobs_.push_back(Job{c.id, std::move(*c.req), Clock::now(), {}});
    c.req.reset();
    callWorker();
  }

  // The head is in: judged before a byte of the body is read. False when
  // the request was answered or dropped instead.
  bool headDone(Conn& c) {
    auto& msg = c.parser->get();
    c.keepAlive = msg.keep_alive() && Clock::now() < c.lastRequestBy;
    c.head = msg.method() == http::verb::head;
    auto req = ServerRequest::fromTarget(std::string(msg.method_string()), std::string(msg.target()));
    if (!req) {
      // The body, if any, is never read, so the connection cannot go on.
      refuse(c, ServerResponse::text(400, "неверный адрес запроса"), false);
      return false;
    }
    for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    HeadVerdict verdict = check_ ? check_(*req) : HeadVerdict{};
    // Without the key a connection gets one answer: a program that holds
    // many open and keeps them busy would otherwise fill every slot.
    if (check_ && !verdict.trusted) c.keepAlive = false;
    if (verdict.trusted) c.trusted = true;
    if (!verdict.answer && c.parser->content_length() && *c.parser->content_length() > verdict.bodyLimit)
      verdict.answer = ServerResponse::text(413, "слишком большой запрос");
    if (verdict.answer) {
      refuse(c, std::move(*verdict.answer), true);
      return false;
    }
    c.parser->body_limit(verdict.bodyLimit);
    c.parser->eager(true);
    c.req = std::move(req);
    c.phase = Phase::Body;
    return true;
  }

  // An answer that ends the connection, its body (if any) unread.
  void refuse(Conn& c, ServerResponse res, bool linger) {
    c.parser.reset();
    c.req.reset();
    answer(c, std::move(res), false, linger);
  }

  void answer(Conn& c, ServerResponse res, bool keepAlive, bool linger) {
    keepAlive = keepAlive && !c.peerDone;
    // Nothing this server sends may be framed by another page or read as
    // another type than it says; a handler may widen the policy it sets.
    http::response<http::empty_body> h{static_cast<http::status>(res.status), 11};
    h.set("X-Frame-Options", "DENY");
    h.set("Content-Security-Policy", "frame-ancestors 'none'");
    h.set("X-Content-Type-Options", "nosniff");
    for (const auto& [k, v] : res.headers) h.set(k, v);
    h.keep_alive(keepAlive);
    h.content_length(res.payload().size());
    std::ostringstream os;
    os << h.base();
    c.out = std::move(os).str();
    c.res = std::move(res);
    if (c.head) {  // the head alone
      c.res.body.clear();
      c.res.staticBody = {};
    }
    c.keepAlive = keepAlive;
    c.lingerAfter = linger;
    c.sent = 0;
    c.phase = Phase::Writing;
    c.lastMoved = Clock::now();
    sendSome(c);
  }

  void sendSome(Conn& c) {
    const std::string_view body = c.res.payload();
    const size_t total = c.out.size() + body.size();
    while (c.sent < total) {
      std::array<asio::const_buffer, 2> bufs;
      if (c.sent < c.out.size()) {
        bufs = {asio::buffer(c.out.data() + c.sent, c.out.size() - c.sent), asio::buffer(body.data(), body.size())};
      } else {
        const size_t at = c.sent - c.out.size();
        bufs = {asio::buffer(body.data() + at, body.size() - at), asio::const_buffer()};
      }
      beast::error_code ec;
      const size_t n = c.sock.write_some(bufs, ec);
      c.sent += n;
      if (n) c.lastMoved = Clock::now();
      if (ec == asio::error::would_block || ec == asio::error::try_again) return;
      if (ec) return close(c);
    }
    c.res = ServerResponse{};
    c.out.clear();
    beast::error_code ec;
    if (!c.keepAlive) {
      c.sock.shutdown(tcp::socket::shutdown_send, ec);
      if (!c.lingerAfter) return close(c);
      // A socket closed with unread bytes in its queue resets the
      // connection, which can destroy the answer before the client reads
      // it; so after an answer given without reading the body, what the
      // client still sends in the next second is read and dropped (on
      // loopback a whole refused body fits in it, and no byte is kept).
      c.phase = Phase::Linger;
      c.requestDue = Clock::now() + std::chrono::seconds(1);
      c.in.clear();
      return;
    }
    c.phase = Phase::Idle;
    if (c.in.size()) {
      beginRequest(c);
      advance(c);
    }
  }

  // Called with mu_ held: no work starts any more, and idle workers end.
  void endWorkLocked() {
    stopped_ = true;
    jobs_.clear();
    later_.clear();
    callAllWorkers();
  }

  // Called with mu_ held.
  void ringLocked() {
    if (rung_) return;
    rung_ = true;
    doorbell_.ring();
  }

  // Starts a worker when a request waits with none free: at once when there
  // is none, else once it has waited a moment (most handlers take well
  // under that, and each thread costs memory). When to look again.
  Clock::time_point startWorkers(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (stopped_ || jobs_.empty() || idle_.size() + called_ >= jobs_.size() || running_ >= room())
      return Clock::time_point::max();
    const auto at = running_ == 0 ? now : std::max(jobs_.front().queued, lastSpawn_) + kSpawnAfter;
    if (at > now) return at;
    lastSpawn_ = now;
    auto done = std::make_shared<bool>(false);
    try {
      std::thread t([this, done, handler = handler_] { work(*handler, done); });
      workers_.push_back(Worker{std::move(t), done});
      ++running_;
    } catch (...) {
      logLine("server: no thread for a request; trying again");
    }
    return now + kSpawnAfter;
  }

  void work(const Handler& handler, const std::shared_ptr<bool>& done) {
    IdleWorker me;
    std::unique_lock lk(mu_);
    for (;;) {
      if (jobs_.empty() && !stopped_) {
        me.called = false;
        idle_.push_back(&me);
        if (!me.cv.wait_for(lk, kWorkerIdle, [&me] { return me.called; })) {
          // Idle for long: the pool shrinks by this one.
          idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
          break;
        }
        --called_;
      }
      if (stopped_) break;
      if (jobs_.empty()) continue;  // another worker took it first
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      if (job.work) {
        runPosted(job.work);
        job = Job{};  // what it holds goes before the lock is taken
        lk.lock();
        continue;
      }
      ServerResponse res = callHandler(handler, job.req);
      lk.lock();
      // After a stop the reply is dropped.
      if (stopped_) break;
      results_.push_back(Done{job.conn, std::move(res)});
      ringLocked();
    }
    *done = true;  // joined by the loop when it next looks
    --running_;
  }

  // Called with mu_ held: a job came. The worker that became idle last
  // takes it, so that in a quiet time the others stay idle long enough to
  // end.
  void callWorker() {
    if (idle_.empty()) return;
    IdleWorker* w = idle_.back();
    idle_.pop_back();
    w->called = true;
    ++called_;
    w->cv.notify_one();
  }
  void callAllWorkers() {
    while (!idle_.empty()) callWorker();
  }

  static void runPosted(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      logCurrentException("server: posted work failed");
    }
  }

  struct Posted {
    std::function<void()> work;
    bool quick;  // for the serving thread itself
  };

  void postAt(Clock::time_point at, Posted p) {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    later_.emplace(at, std::move(p));
    ringLocked();
  }

  // Called with mu_ held: posted work whose time has come joins the queue,
  // or quick, when it is the serving thread's. When the next is due.
  Clock::time_point queueDueWork(Clock::time_point now, std::vector<std::function<void()>>& quick) {
    while (!later_.empty() && later_.begin()->first <= now) {
      Posted p = std::move(later_.begin()->second);
      later_.erase(later_.begin());
      if (p.quick) {
        quick.push_back(std::move(p.work));
        continue;
      }
      jobs_.push_back(Job{0, {}, now, std::move(p.work)});
      callWorker();
    }
    return later_.empty() ? Clock::time_point::max() : later_.begin()->first;
  }

  // Called with mu_ held: the threads of finished workers, out of the list.
  std::vector<std::thread> takeFinishedWorkers() {
    std::vector<std::thread> out;
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!*it->done) {
        ++it;
        continue;
      }
      out.push_back(std::move(it->thread));
      it = workers_.erase(it);
    }
    return out;
  }

  void noteCrowded() {
    if (onCrowded_) onCrowded_();
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string host_;
  size_t maxConnections_ = kMaxConnections;
  std::chrono::milliseconds deadline_ = kRequestDeadline;
  std::chrono::milliseconds idleLimit_ = kIdleLimit;
  std::chrono::milliseconds lifetime_ = kConnectionLifetime;
  std::function<void()> onCrowded_;
  std::function<void()> tick_;
  std::chrono::milliseconds tickPeriod_{1000};
  // The serving loop's own.
  Clock::time_point nextTick_{};
  std::shared_ptr<const Handler> handler_;
  HeadCheck check_;
  std::list<Conn> conns_;  // in the order they were opened
  std::uint64_t nextId_ = 1;

  Doorbell doorbell_;
  std::mutex mu_;  // guards what follows
  std::condition_variable servingDone_;
  bool stopped_ = false;
  bool serving_ = false;
  bool rung_ = false;  // the doorbell has rung since the loop last looked
  std::thread::id loopThread_;
  std::deque<Job> jobs_;
  std::multimap<Clock::time_point, Posted> later_;  // posted, not yet due
  std::deque<Done> results_;
  std::list<Worker> workers_;
  size_t running_ = 0;  // workers not yet done
  std::vector<IdleWorker*> idle_;  // waiting for a job, the last to become idle last
  size_t called_ = 0;              // called to a job and not yet awake
  Clock::time_point lastSpawn_{};
};

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& host, std::uint16_t port) {
  auto s = std::make_unique<LoopServer>();
  if (auto r = s->bind(host, port); !r) return r.error();
  return std::unique_ptr<HttpServer>(std::move(s));
}

Alarms HttpServer::alarms() {
  return [this](std::chrono::steady_clock::time_point at, std::function<void()> fire) {
    postQuick(std::move(fire), std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()));
  };
}

}  // namespace telvo::net
