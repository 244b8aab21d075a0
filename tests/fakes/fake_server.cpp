// SPDX-License-Identifier: MIT
#include "fakes/fake_server.hpp"

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <cctype>
#include <list>
#include <vector>

#include "net/stoppable_stream.hpp"
#include "platform/socket.hpp"

namespace telvo::fakes {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Names are compared without regard to case, and the first match wins. The length test comes first
// because the loop indexes both strings by k's length.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

FakeReply FakeReply::ok(std::string body, std::string type) {
  FakeReply r;
  r.body = std::move(body);
  r.headers = {{"Content-Type", std::move(type)}};
  return r;
}

FakeReply FakeReply::code(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::redirect(std::string location, int code) {
  FakeReply r;
  r.status = code;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// As in the launcher's own server: a session thread owns its socket and
// alone reads, writes and closes it; the destructor raises the stop flag
// that the session's stream checks, and shuts down only the descriptors of
// sessions that have not finished, under the lock that the session takes
// before it closes.
struct FakeServer::Impl {
  // Shared by the session thread and its list entry. The descriptor may be used from outside only
  // while done is false, and done is read and written under Impl::mu.
  struct SessionState {
    std::uintptr_t socket = 0;
    bool done = false;
  };
  struct Session {
    std::thread thread;
    std::shared_ptr<SessionState> state;
  };
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread acceptThread;
  // Guards stopping, the session list and each done flag. The routes and counters have their own
  // lock, FakeServer::mu_.
  std::mutex mu;
  bool stopping = false;
  std::atomic<bool> stopFlag{false};  // stopping, for the sessions' streams
  std::list<Session> sessions;
};

namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Reads one request; false when the peer closed or sent garbage.
bool readRequest(net::StoppableStream& s, std::string& buf, FakeRequest& req) {
  boost::system::error_code ec;
  size_t end;
  // The buffer is searched before the socket is read: bytes left from the previous read may
  // already hold a whole request.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    char tmp[8192];
    size_t n = s.read_some(asio::buffer(tmp), ec);
    if (ec) return false;
    buf.append(tmp, n);
    if (buf.size() > (1 << 20)) return false;
  }
  std::string head = buf.substr(0, end);
  // Removes the head and its four-byte terminator, so the buffer now begins with the body.
  buf.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives target
  // "/a?b=1" and path "/a". With a single space both searches find the same one, and the line is
  // refused.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = req.target.substr(0, req.target.find('?'));
  // At the top of each round pos stands on the line break before the next header, hence the step
  // of two. A head without headers leaves it at npos and skips the loop.
  size_t pos = lineEnd;
  while (pos != std::string::npos && pos < head.size()) {
    size_t start = pos + 2;
    size_t e = head.find("\r\n", start);
    std::string line = head.substr(start, e == std::string::npos ? std::string::npos : e - start);
    pos = e;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), v);
  }
  size_t length = 0;
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  while (buf.size() < length) {
    char tmp[8192];
    size_t n = s.read_some(asio::buffer(tmp), ec);
    if (ec) return false;
    buf.append(tmp, n);
  }
  // Bytes past the declared length stay in the buffer for the next call.
  req.body = buf.substr(0, length);
  buf.erase(0, length);
  return true;
}

bool writeAll(net::StoppableStream& s, std::string_view data) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(data.data(), data.size()), ec);
  return !ec;
}

// Sends the reply with its faults; false when the connection must close.
bool sendReply(tcp::socket& sock, net::StoppableStream& s, const FakeReply& r, bool headOnly) {
  if (r.headDelay.count()) std::this_thread::sleep_for(r.headDelay);
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  // A plain reply declares the full body size even when a fault will cut it short; that mismatch
  // is what the client gets to see.
  if (r.chunked || r.endless)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "\r\n";
  if (r.headTrickle.count()) {
    for (char c : head) {
      if (!writeAll(s, std::string_view(&c, 1))) return false;
      std::this_thread::sleep_for(r.headTrickle);
    }
  } else if (!writeAll(s, head)) {
    return false;
  }
  // A HEAD reply carries the length its body would have, and the connection stays usable. The body
  // faults below do not apply to it.
  if (headOnly) return true;
  if (r.endless) {
    // Ends only when a write fails: the client gave up or the server stops.
    std::string piece = r.body.empty() ? std::string(16 * 1024, 'x') : r.body;
    // A chunk is its size in hex, a line break, the data and another line break; the default 16384
    // bytes are announced as "4000".
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
    piece = len + piece + "\r\n";
    while (writeAll(s, piece)) {
    }
    return false;
  }
  // The smallest of the three sizes wins: a body of 100 bytes with truncateAfter 40 and resetAfter
  // 60 stops at 40.
  size_t limit = r.body.size();
  if (r.truncateAfter) limit = std::min(limit, *r.truncateAfter);
  if (r.resetAfter) limit = std::min(limit, *r.resetAfter);
  // At least one byte, or a pieceSize of 0 would never advance the loop. A body of 40000 bytes at
  // the default size goes out as 16384, 16384 and 7232.
  const size_t kPiece = std::max<size_t>(r.pieceSize, 1);
  for (size_t off = 0; off < limit; off += kPiece) {
    std::string_view piece = std::string_view(r.body).substr(off, std::min(kPiece, limit - off));
    if (r.chunked) {
      char len[32];
      std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
      if (!writeAll(s, len) || !writeAll(s, piece) || !writeAll(s, "\r\n")) return false;
    } else if (!writeAll(s, piece)) {
      return false;
    }
    if (r.chunkDelay.count()) std::this_thread::sleep_for(r.chunkDelay);
  }
  boost::system::error_code ec;
  // Checked before truncation, so a reply with both faults ends in a reset. It also applies when
  // the body is shorter than resetAfter, after the whole body has gone out.
  if (r.resetAfter) {
    // The session's close then resets the connection.
    sock.set_option(asio::socket_base::linger(true, 0), ec);
    return false;
  }
  // A limit at or beyond the body's size cuts nothing, and the reply then ends normally.
  if (r.truncateAfter && *r.truncateAfter < r.body.size()) {
    sock.shutdown(tcp::socket::shutdown_both, ec);
    return false;
  }
  // The zero chunk marks a complete body, so it is sent only once the cutting faults above have
  // been passed over.
  if (r.chunked && !writeAll(s, "0\r\n\r\n")) return false;
  return true;
}

}  // namespace

// The socket is listening and port_ is set before the accept thread starts, so a client can
// connect as soon as the constructor returns. One thread accepts, and each connection gets a
// session thread that answers requests until one side ends it.
FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      tcp::socket sock(impl_->ioc);
      boost::system::error_code ec;
      impl_->acceptor.accept(sock, ec);
      // Taken only after accept returns, so that a thread waiting for a client does not block the
      // sessions or the destructor.
      std::lock_guard lk(impl_->mu);
      // Finished sessions are collected at each new connection, which keeps the list from growing
      // for the server's whole life.
      for (auto it = impl_->sessions.begin(); it != impl_->sessions.end();) {
        if (!it->state->done) {
          ++it;
          continue;
        }
        // Done means past its last use of the lock: joining under it is safe.
        it->thread.join();
        it = impl_->sessions.erase(it);
      }
      // Tested after accept because the destructor's own connection is what wakes it; that
      // connection is neither counted nor served.
      if (impl_->stopping) return;
      if (ec) continue;
      ++connections_;
      // Heads and bodies go out in separate writes; without this, Nagle's
      // algorithm and delayed acknowledgements stall each reply by ~40 ms.
      sock.set_option(tcp::no_delay(true), ec);
      auto state = std::make_shared<Impl::SessionState>();
      // The descriptor is noted before the socket is moved into the session's closure, after which
      // this variable no longer holds it.
      state->socket = static_cast<std::uintptr_t>(sock.native_handle());
      auto& session = impl_->sessions.emplace_back();
      session.state = state;
      // The closure is not mutable, so a socket captured directly would be const; the shared
      // pointer lets the session write to it and close it.
      session.thread = std::thread([this, state, sock = std::make_shared<tcp::socket>(std::move(sock))] {
        net::StoppableStream stream(*sock, impl_->stopFlag);
        std::string buf;
        for (;;) {
          FakeRequest req;
          if (!readRequest(stream, buf, req)) break;
          // Recorded before the reply goes out, so a client that has its answer will find the
          // request already counted.
          record(req);
          FakeReply rep = dispatch(req);
          bool close = req.header("Connection").value_or("") == "close";
          if (!sendReply(*sock, stream, rep, req.method == "HEAD") || close) break;
        }
        boost::system::error_code ec2;
        sock->shutdown(tcp::socket::shutdown_send, ec2);
        {
          // Marked done before the close: once closed, the system may give the same descriptor
          // number to another socket, which the destructor must not shut down.
          std::lock_guard lk2(impl_->mu);
          state->done = true;
        }
        sock->close(ec2);  // explicit: a linger set for a reset must apply
      });
    }
  });
}

// The order matters: raise the flags, wake and join the accept thread, then join the sessions.
// With the accept thread gone nothing changes the list, so the last loop needs no lock; holding it
// there would block sessions that still have to mark themselves done.
FakeServer::~FakeServer() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
    impl_->stopFlag.store(true);
    for (auto& s : impl_->sessions)
      if (!s.state->done) platform::shutdownSocket(s.state->socket);
  }
  // Wakes the blocked accept: a connection of our own.
  {
    boost::system::error_code ec;
    tcp::socket waker(impl_->ioc);
    waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  impl_->acceptThread.join();
  for (auto& s : impl_->sessions) s.thread.join();
}

std::string FakeServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// A second route for the same path replaces the first and applies from the next request on.
void FakeServer::route(std::string path, FakeRoute r) {
  std::lock_guard lk(mu_);
  routes_[std::move(path)] = std::move(r);
}

void FakeServer::serveBody(std::string path, std::string body) {
  route(std::move(path), [body = std::move(body)](const FakeRequest&) { return FakeReply::ok(body); });
}

int FakeServer::count(std::string_view path) const {
  std::lock_guard lk(mu_);
  // The map's transparent comparison lets a string_view be looked up without building a string.
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lk(mu_);
  return log_;
}

// The reply delay and the connection count are kept.
void FakeServer::reset() {
  std::lock_guard lk(mu_);
  routes_.clear();
  counts_.clear();
  log_.clear();
  total_ = 0;
}

void FakeServer::record(const FakeRequest& req) {
  std::lock_guard lk(mu_);
  // Counted by path without the query, including requests that no route matches.
  counts_[req.path]++;
  log_.push_back(req);
  total_++;
}

// An exact route beats a prefix, since no matching prefix can be longer than the path itself.
// Between "/a/" and "/a/b/", a request for "/a/b/c" goes to the second.
FakeReply FakeServer::dispatch(const FakeRequest& req) {
  FakeRoute r;
  {
    std::lock_guard lk(mu_);
    const std::string* best = nullptr;
    for (const auto& [path, route] : routes_) {
      bool match = path == req.path || (!path.empty() && path.back() == '/' && req.path.starts_with(path));
      if (match && (!best || path.size() > best->size())) {
        best = &path;
        r = route;
      }
    }
  }
  // The route is a copy called with the lock released, so a handler may ask this server for its
  // counters, as the /counts route of FakeWorld does.
  FakeReply reply = r ? r(req) : FakeReply::code(404, "not found");
  // The server-wide delay fills in only where the route set none, and it also slows the 404
  // replies.
  if (reply.headDelay.count() == 0) reply.headDelay = std::chrono::milliseconds(replyDelayMs_.load());
  return reply;
}

}  // namespace telvo::fakes
