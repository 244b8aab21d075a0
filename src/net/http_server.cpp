// SPDX-License-Identifier: MIT
#include "net/http_server.hpp"

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "net/url.hpp"
#include "platform/inherit.hpp"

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
  std::string address() const override { return host_ + ":" + std::to_string(port_); }

  Result<void> serve(Handler handler) override {
    auto shared = std::make_shared<Handler>(std::move(handler));
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(ioc_);
      beast::error_code ec;
      acceptor_.accept(*sock, ec);
      if (stopped_) return {};
      if (ec) {
        // Running out of descriptors or an aborted handshake is passing.
        if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
            ec == asio::error::no_buffer_space) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return makeError("accept: " + ec.message());
      }
      platform::keepFromChildren(static_cast<std::uintptr_t>(sock->native_handle()));
      std::lock_guard lk(mu_);
      if (stopped_) return {};
      auto it = conns_.insert(conns_.end(), Conn{sock, {}});
      it->thread = std::thread([this, sock, shared, it] {
        session(*sock, *shared);
        std::lock_guard lk2(mu_);
        if (!stopped_) {
          it->thread.detach();
          conns_.erase(it);
        }
      });
    }
  }

  void stop() override {
    std::list<Conn> conns;
    {
      std::lock_guard lk(mu_);
      if (stopped_) return;
      stopped_ = true;
      beast::error_code ec;
      for (auto& c : conns_) {
        c.sock->shutdown(tcp::socket::shutdown_both, ec);
        c.sock->close(ec);
      }
      conns.splice(conns.end(), conns_);
    }
    for (auto& c : conns)
      if (c.thread.joinable()) c.thread.join();
    // A blocking accept is not woken by closing the socket everywhere; a
    // connection of our own is.
    beast::error_code ec;
    tcp::socket waker(ioc_);
    waker.connect(tcp::endpoint(asio::ip::make_address(host_.empty() ? "127.0.0.1" : host_, ec), port_), ec);
  }

 private:
  struct Conn {
    std::shared_ptr<tcp::socket> sock;
    std::thread thread;
  };

  static void session(tcp::socket& sock, const Handler& handler) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBody);
      parser.header_limit(64 * 1024);
      beast::error_code ec;
      http::read(sock, buf, parser, ec);
      if (ec == http::error::body_limit) {
        writeResponse(sock, ServerResponse::text(413, "слишком большой запрос"), false);
        break;
      }
      if (ec) break;
      auto& msg = parser.get();
      ServerResponse res;
      auto req = ServerRequest::fromTarget(std::string(msg.method_string()), std::string(msg.target()));
      if (!req) {
        res = ServerResponse::text(400, "неверный адрес запроса");
      } else {
        for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req->body = std::move(msg.body());
        try {
          res = handler(*req);
        } catch (const std::exception& e) {
          res = ServerResponse::text(500, std::string("внутренняя ошибка: ") + e.what());
        }
      }
      bool keepAlive = msg.keep_alive();
      if (!writeResponse(sock, res, keepAlive, msg.method() == http::verb::head) || !keepAlive) break;
    }
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  static bool writeResponse(tcp::socket& sock, const ServerResponse& r, bool keepAlive, bool head = false) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
    for (const auto& [k, v] : r.headers) res.set(k, v);
    res.keep_alive(keepAlive);
    if (head) {
      res.content_length(r.body.size());
      beast::error_code ec;
      http::response_serializer<http::string_body> sr{res};
      http::write_header(sock, sr, ec);
      return !ec;
    }
    res.body() = r.body;
    res.prepare_payload();
    beast::error_code ec;
    http::write(sock, res, ec);
    return !ec;
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string host_;
  std::mutex mu_;
  std::list<Conn> conns_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& host, std::uint16_t port) {
  auto s = std::make_unique<BeastServer>();
  if (auto r = s->bind(host, port); !r) return r.error();
  return std::unique_ptr<HttpServer>(std::move(s));
}

}  // namespace telvo::net
