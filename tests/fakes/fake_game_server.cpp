// SPDX-License-Identifier: MIT
#include "fakes/fake_game_server.hpp"

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <list>
#include <thread>

#include "companion/slp.hpp"
#include "net/stoppable_stream.hpp"
#include "platform/socket.hpp"

namespace telvo::fakes {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Sessions as in FakeServer: each thread owns its socket; the stop flag
// that their streams check ends them, since a shutdown from another thread
// does not wake a blocked reader everywhere.
struct FakeGameServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  tcp::endpoint local;
  std::thread acceptThread;
  mutable std::mutex mu;
  GameReply reply;
  std::vector<Handshake> handshakes;
  bool stopping = false;
  std::atomic<bool> stopFlag{false};
  std::list<std::thread> sessions;
};

namespace {

// The fake's own reading goes through the launcher's byte source interface,
// over a stream that gives up when the server stops.
class StreamSource : public companion::ByteSource {
 public:
  explicit StreamSource(net::StoppableStream& s) : s_(s) {}
  Result<std::uint8_t> readByte() override {
    char c;
    if (auto r = readExact(&c, 1); !r) return r.error();
    return static_cast<std::uint8_t>(c);
  }
  Result<void> readExact(char* out, size_t n) override {
    boost::system::error_code ec;
    asio::read(s_, asio::buffer(out, n), ec);
    if (ec) return makeError(ec.message());
    return {};
  }

 private:
  net::StoppableStream& s_;
};

bool readHandshake(companion::ByteSource& in, Handshake& h) {
  auto len = companion::readVarInt(in);
  if (!len || *len <= 0 || *len > 1024) return false;
  h.length = *len;
  std::string body(static_cast<size_t>(*len), '\0');
  if (!in.readExact(body.data(), body.size())) return false;
  companion::MemorySource b(body);
  auto id = companion::readVarInt(b);
  auto proto = id ? companion::readVarInt(b) : id;
  auto hostLen = proto ? companion::readVarInt(b) : proto;
  if (!hostLen || *hostLen < 0 || *hostLen > 1024) return false;
  h.packetId = *id;
  h.protocol = *proto;
  h.host.resize(static_cast<size_t>(*hostLen));
  char port[2];
  if (!b.readExact(h.host.data(), h.host.size()) || !b.readExact(port, 2)) return false;
  h.port = (static_cast<unsigned char>(port[0]) << 8) | static_cast<unsigned char>(port[1]);
  auto next = companion::readVarInt(b);
  if (!next) return false;
  h.nextState = *next;
  char req[2];
  h.statusRequest = in.readExact(req, 2).ok() && req[0] == 1 && req[1] == 0;
  return true;
}

std::string packet(const GameReply& r) {
  if (r.raw) return *r.raw;
  std::string body;
  companion::writeVarInt(body, static_cast<std::uint32_t>(r.packetId));
  companion::writeVarInt(body, static_cast<std::uint32_t>(r.declaredLength.value_or(std::int64_t(r.json.size()))));
  body += r.json;
  std::string out;
  companion::writeVarInt(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

}  // namespace

FakeGameServer::FakeGameServer(GameReply reply, const std::string& bindHost) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  tcp::endpoint ep(asio::ip::make_address(bindHost), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->local = impl_->acceptor.local_endpoint();
  port_ = impl_->local.port();
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(impl_->ioc);
      boost::system::error_code ec;
      impl_->acceptor.accept(*sock, ec);
      std::lock_guard lk(impl_->mu);
      if (impl_->stopping) return;
      if (ec) continue;
      ++connections_;
      impl_->sessions.emplace_back([this, sock] {
        net::StoppableStream stream(*sock, impl_->stopFlag);
        StreamSource in(stream);
        Handshake h;
        if (!readHandshake(in, h)) return;
        GameReply r;
        {
          std::lock_guard lk2(impl_->mu);
          impl_->handshakes.push_back(h);
          r = impl_->reply;
        }
        boost::system::error_code ec2;
        if (r.silent) {
          // Holds the connection open until the client gives up.
          char c;
          asio::read(stream, asio::buffer(&c, 1), ec2);
          return;
        }
        asio::write(stream, asio::buffer(packet(r)), ec2);
        // Raw bytes are all there is: the end of the stream follows them.
        if (r.raw) sock->shutdown(tcp::socket::shutdown_send, ec2);
        // The client closes after the reply; waiting for that keeps a
        // close of ours from resetting what it has not read yet.
        char c;
        asio::read(stream, asio::buffer(&c, 1), ec2);
      });
    }
  });
}

FakeGameServer::~FakeGameServer() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
    impl_->stopFlag.store(true);
  }
  {
    boost::system::error_code ec;
    tcp::socket waker(impl_->ioc);
    waker.connect(impl_->local, ec);
  }
  impl_->acceptThread.join();
  for (auto& t : impl_->sessions) t.join();
}

void FakeGameServer::setReply(GameReply reply) {
  std::lock_guard lk(impl_->mu);
  impl_->reply = std::move(reply);
}

std::vector<Handshake> FakeGameServer::handshakes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->handshakes;
}

std::string sampleStatusJSON() {
  return R"({"version":{"name":"1.21.1","protocol":767},)"
         R"("players":{"max":50,"online":3,"sample":[{"name":"Alice","id":"0"},{"name":"Борис"},{"name":"Cid"}]},)"
         R"("description":{"text":"§6TELVO ","bold":true,"extra":[{"text":"§lмир","extra":["§r и ",{"text":"§aсвет"}]},)"
         R"({"color":"red","text":" §Aновый "}]},"enforcesSecureChat":false})";
}

}  // namespace telvo::fakes
