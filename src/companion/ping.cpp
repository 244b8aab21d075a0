// SPDX-License-Identifier: MIT
#include "companion/ping.hpp"

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>

#include <algorithm>

namespace telvo::companion {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

GameAddress splitGameAddress(std::string_view address) {
  GameAddress a;
  a.host = std::string(address);
  std::string_view host, port;
  bool split = false;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close != std::string_view::npos && close + 1 < address.size() && address[close + 1] == ':') {
      host = address.substr(1, close - 1);
      port = address.substr(close + 2);
      split = host.find_first_of("[]") == std::string_view::npos && port.find_first_of("[]:") == std::string_view::npos;
    }
  } else if (auto colon = address.rfind(':'); colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    split = host.find(':') == std::string_view::npos && host.find_first_of("[]") == std::string_view::npos &&
            port.find_first_of("[]") == std::string_view::npos;
  }
  if (split) {
    a.host = std::string(host);
    a.hasPort = true;
    // Digits only, leading zeros read as the game reads them (025570 is
    // 25570), 1 to 65535. Anything else is port 0, on which nothing is
    // asked: an address the game cannot use must not show as online
    // because something answers on the default port.
    a.port = 0;
    if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      unsigned long n = 0;
      for (char c : port) {
        n = n * 10 + static_cast<unsigned long>(c - '0');
        if (n > 65535) break;
      }
      if (n >= 1 && n <= 65535) a.port = static_cast<std::uint16_t>(n);
    }
  }
  a.connectHost = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  return a;
}

namespace {

void closeSocket(tcp::socket& sock) {
  error_code ignored;
  sock.close(ignored);
}

// Runs the asynchronous operation that start begins until it completes or
// the deadline passes; at the deadline stop ends it (closing the socket, or
// cancelling the name look-up) and its handler is waited for, as it refers to
// the caller's locals.
template <class Stop, class Start>
error_code runUntil(asio::io_context& ioc, Clock::time_point deadline, Stop stop, Start start) {
  error_code result = asio::error::timed_out;
  bool done = false;
  start([&](error_code ec) {
    result = ec;
    done = true;
  });
  ioc.restart();
  ioc.run_until(deadline);
  if (!done) {
    stop();
    ioc.restart();
    ioc.run();
    result = asio::error::timed_out;
  }
  return result;
}

// The reply, read in pieces as they arrive, each read bound by the one
// deadline of the exchange.
class SocketSource : public ByteSource {
 public:
  SocketSource(asio::io_context& ioc, tcp::socket& sock, Clock::time_point deadline)
      : ioc_(ioc), sock_(sock), deadline_(deadline) {}

  Result<std::uint8_t> readByte() override {
    if (pos_ == end_) {
      if (auto r = fill(buf_, sizeof buf_); !r) return r.error();
    }
    return static_cast<std::uint8_t>(buf_[pos_++]);
  }

  Result<void> readExact(char* out, size_t n) override {
    size_t take = std::min(n, end_ - pos_);
    std::copy(buf_ + pos_, buf_ + pos_ + take, out);
    pos_ += take;
    out += take;
    n -= take;
    while (n > 0) {
      auto got = fillInto(out, n);
      if (!got) return got.error();
      out += *got;
      n -= *got;
    }
    return {};
  }

 private:
  Result<void> fill(char* into, size_t cap) {
    auto got = fillInto(into, cap);
    if (!got) return got.error();
    pos_ = 0;
    end_ = *got;
    return {};
  }

  Result<size_t> fillInto(char* into, size_t cap) {
    size_t got = 0;
    auto ec = runUntil(ioc_, deadline_, [this] { closeSocket(sock_); }, [&](auto done) {
      sock_.async_read_some(asio::buffer(into, cap), [&got, done](error_code e, size_t n) {
        got = n;
        done(e);
      });
    });
    if (ec) return makeError(ec.message());
    return got;
  }

  asio::io_context& ioc_;
  tcp::socket& sock_;
  Clock::time_point deadline_;
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
};

Result<ServerInfo> query(const GameAddress& a, const PingLimits& limits) {
  const auto start = Clock::now();
  asio::io_context ioc;
  tcp::socket sock(ioc);
  tcp::resolver resolver(ioc);

  // Names are resolved within the connect time as well.
  const auto connectBy = start + limits.connect;
  tcp::resolver::results_type endpoints;
  bool resolved = false;
  auto ec = runUntil(ioc, connectBy, [&] { resolver.cancel(); }, [&](auto done) {
    resolver.async_resolve(a.host, std::to_string(a.port),
                           [&endpoints, &resolved, done](error_code e, tcp::resolver::results_type r) {
                             endpoints = std::move(r);
                             resolved = !e;
                             done(e);
                           });
  });
  if (!resolved) {
    return makeError("resolve " + a.connectHost + ": " + ec.message());
  }
  ec = runUntil(ioc, connectBy, [&] { closeSocket(sock); }, [&](auto done) {
    asio::async_connect(sock, endpoints, [done](error_code e, const tcp::endpoint&) { done(e); });
  });
  if (ec) return makeError("connect " + a.connectHost + ": " + ec.message());

  const auto deadline = Clock::now() + limits.exchange;
  const std::string request = statusRequest(a.host, a.port);
  ec = runUntil(ioc, deadline, [&] { closeSocket(sock); }, [&](auto done) {
    asio::async_write(sock, asio::buffer(request), [done](error_code e, size_t) { done(e); });
  });
  if (ec) return makeError("write: " + ec.message());

  SocketSource in(ioc, sock, deadline);
  std::int64_t ping = 0;
  auto text = readStatusJSON(in, [&] {
    ping = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  });
  closeSocket(sock);
  if (!text) return text.error();
  auto info = decodeStatus(*text);
  if (!info) return info.error();
  info->Ping = ping;
  return info;
}

}  // namespace

ServerInfo pingServer(const std::string& address, const PingLimits& limits) {
  // Whatever the library throws (out of memory, a resolver fault) is one
  // more way for the server to be offline.
  try {
    const GameAddress a = splitGameAddress(address);
    if (a.port == 0) return ServerInfo{};
    auto r = query(a, limits);
    return r ? *r : ServerInfo{};
  } catch (const std::exception&) {
    return ServerInfo{};
  }
}

PingCache::PingCache(PingFunction ping, std::function<Clock::time_point()> now)
    : ping_(std::move(ping)), now_(std::move(now)) {}

ServerInfo PingCache::serverInfo(const std::string& address) {
  std::lock_guard lk(mu_);
  if (filled_ && now_() - at_ < kFresh) return info_;
  ServerInfo info = ping_(address);
  if (!info.Online) {
    auto a = splitGameAddress(address);
    info = ping_("127.0.0.1:" + std::to_string(a.port));
  }
  info_ = info;
  at_ = now_();
  filled_ = true;
  return info;
}

net::ServerResponse apiServer(const ManifestSource& manifest, PingCache& cache) {
  ServerInfo info;
  if (auto m = manifest ? manifest() : nullptr; m && !m->Server.empty()) info = cache.serverInfo(m->Server);
  net::ServerResponse r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = json::writeForPage(serverInfoJson(info));
  return r;
}

}  // namespace telvo::companion
