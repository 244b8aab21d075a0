// SPDX-License-Identifier: MIT
#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "net/stoppable_stream.hpp"
#include "net/url.hpp"
#include "platform/process.hpp"
#include "support/build_files.hpp"
#include "support/system.hpp"

namespace telvo::net {
namespace {

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = HttpServer::listen("127.0.0.1", 0);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(s).value();
    thread = std::thread([this] {
      (void)server->serve([](const ServerRequest& r) {
        if (r.path == "/throw") throw std::runtime_error("handler broke");
        auto res = ServerResponse::text(200, r.method + " " + r.path + " q=" + r.queryValue("q").value_or("-") +
                                                 " body=" + std::to_string(r.body.size()));
        return res;
      });
    });
  }
  void TearDown() override {
    server->stop();
    thread.join();
  }
  Result<Response> send(std::string method, std::string target, std::string body = "") {
    Request r;
    r.method = std::move(method);
    r.url = "http://" + server->address() + target;
    r.body = std::move(body);
    return fetch(*client, r);
  }

  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::unique_ptr<HttpClient> client = makeHttpClient();
};

TEST_F(Server, AnswersThroughTheHandler) {
  EXPECT_NE(server->port(), 0);
  EXPECT_EQ(server->address(), "127.0.0.1:" + std::to_string(server->port()));
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply;
  };
  std::vector<Case> cases = {
      {"GET", "/api/state", "", 200, "GET /api/state q=- body=0\n"},
      {"GET", "/api/skin/get?q=%D0%98%D0%B2%D0%B0%D0%BD+x", "", 200, "GET /api/skin/get q=Иван x body=0\n"},
      {"GET", "/a%20b", "", 200, "GET /a b q=- body=0\n"},
      {"POST", "/api/settings", std::string(100000, '{'), 200, "POST /api/settings q=- body=100000\n"},
      {"GET", "/bad%zzescape", "", 400, ""},
      {"GET", "/throw", "", 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = send(c.method, c.target, c.body);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, c.status);
    if (!c.reply.empty()) { EXPECT_EQ(r->body, c.reply); }
    EXPECT_EQ(r->head.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  }
}

TEST_F(Server, OversizedBodyIsRefused) {
  // Wine's WinHTTP sits out the whole header time-out once the server has
  // closed mid-body; a short one keeps the test quick.
  client = makeHttpClient(ClientConfig{.responseHeaderTimeout = std::chrono::seconds(3)});
  auto r = send("POST", "/api/skin/upload", std::string(HttpServer::kMaxBody + 1, 'x'));
  // The server may close before the client finished sending; either way no
  // handler saw the body.
  if (r) { EXPECT_EQ(r->head.status, 413); }
}

TEST_F(Server, ManyConnectionsAtOnce) {
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&] {
      auto c = makeHttpClient();
      for (int k = 0; k < 10; ++k) {
        Request r;
        r.url = "http://" + server->address() + "/x";
        auto got = fetch(*c, r);
        if (got && got->head.status == 200) ++good;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good, 160);
}

// Stopping while clients are in every stage of a keep-alive exchange: idle
// between requests, half-way through sending one, and waiting on a handler
// that is still at work. stop() must end them all and return, and no thread
// may touch a socket another one is closing (the sanitizer builds run this).
TEST(ServerStop, WhileKeepAliveClientsAreMidRequest) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto s = HttpServer::listen("127.0.0.1", 0);
    ASSERT_TRUE(s) << s.error().message;
    auto& server = **s;
    std::atomic<int> inHandler{0};
    std::thread serving([&] {
      auto r = server.serve([&](const ServerRequest& req) {
        if (req.path == "/slow") {
          ++inHandler;
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return ServerResponse::text(200, "ok");
      });
      EXPECT_TRUE(r) << r.error().message;
    });

    asio::io_context ioc;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server.port());
    const std::string get = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 6; ++i) {
      tcp::socket c(ioc);
      boost::system::error_code ec;
      c.connect(at, ec);
      ASSERT_FALSE(ec) << ec.message();
      // One whole exchange first, so the connection is a kept-alive one.
      asio::write(c, asio::buffer(get), ec);
      ASSERT_FALSE(ec) << ec.message();
      asio::streambuf reply;
      asio::read_until(c, reply, "ok\n", ec);
      ASSERT_FALSE(ec) << ec.message();
      switch (i % 3) {
        case 0: break;  // idle
        case 1: asio::write(c, asio::buffer(std::string("GET /x HTTP/1.1\r\nHo")), ec); break;
        case 2:
          asio::write(c, asio::buffer(std::string("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), ec);
          break;
      }
      ASSERT_FALSE(ec) << ec.message();
      clients.push_back(std::move(c));
    }
    // Let a slow handler start on some rounds and not on others.
    if (round % 2) {
      for (int w = 0; w < 200 && inHandler.load() == 0; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
    serving.join();
    // Every connection has been ended by the server: reading gives its end.
    for (auto& c : clients) {
      boost::system::error_code ec;
      char buf[256];
      while (!ec) c.read_some(asio::buffer(buf), ec);
      EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    }
    server.stop();  // a second stop is harmless
  }
}

// One GET on a kept-alive connection, read up to the end of the answer "ok".
boost::system::error_code exchange(boost::asio::ip::tcp::socket& c) {
  boost::system::error_code ec;
  boost::asio::write(c, boost::asio::buffer(std::string("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), ec);
  boost::asio::streambuf reply;
  if (!ec) boost::asio::read_until(c, reply, "ok\n", ec);
  return ec;
}

// A kept-alive connection is closed once nothing has moved on it for the
// idle limit, counted afresh from each exchange: one in steady use stays.
TEST(ServerIdle, QuietConnectionsAreClosedBusyOnesStay) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  auto s = HttpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(s) << s.error().message;
  auto& server = **s;
  server.closeIdleAfter(std::chrono::milliseconds(300));
  std::thread serving([&] { (void)server.serve([](const ServerRequest&) { return ServerResponse::text(200, "ok"); }); });

  asio::io_context ioc;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server.port());
  tcp::socket quiet(ioc), busy(ioc);
  quiet.connect(at);
  busy.connect(at);
  ASSERT_FALSE(exchange(quiet));
  // Twelve exchanges 100 ms apart: four times the limit in all.
  for (int i = 0; i < 12; ++i) {
    ASSERT_FALSE(exchange(busy)) << "exchange " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The quiet one has been ended by the server: reading gives its end.
  boost::system::error_code ec;
  char buf[64];
  while (!ec) quiet.read_some(asio::buffer(buf), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  server.stop();
  serving.join();
}

// Handlers run on a pool that grows only while a request waits for one: a
// handler that waits on the network holds up no other connection, and
// connections that only wait hold no thread.
TEST(ServerPool, AWaitingHandlerHoldsUpNoOneAndIdleConnectionsHoldNoThread) {
  auto s = HttpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(s) << s.error().message;
  auto& server = **s;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread serving([&] {
    (void)server.serve([released](const ServerRequest& req) {
      if (req.path == "/held") released.wait();
      return ServerResponse::text(200, "ok");
    });
  });
  auto client = makeHttpClient();
  auto get = [&](const std::string& path) {
    Request r;
    r.url = "http://" + server.address() + path;
    r.timeout = std::chrono::seconds(5);
    return fetch(*client, r);
  };
  std::thread held([&] { EXPECT_TRUE(get("/held")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  auto quick = get("/quick");
  EXPECT_TRUE(quick && quick->head.status == 200) << (quick ? "" : quick.error().message);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  release.set_value();
  held.join();

  // Threads are counted where the system lists them (Linux; under Wine the
  // same path lists nothing useful).
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const std::filesystem::path tasks = "/proc/self/task";
  std::error_code ec;
  if (!support::kWindows && std::filesystem::is_directory(tasks, ec)) {
    auto threads = [&] {
      return std::distance(std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator());
    };
    const auto before = threads();
    asio::io_context ioc;
    std::vector<tcp::socket> open;
    for (int i = 0; i < 60; ++i) {
      tcp::socket c(ioc);
      c.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
      ASSERT_FALSE(exchange(c));
      open.push_back(std::move(c));
    }
    EXPECT_LE(threads() - before, 2) << "60 kept-alive connections, each answered and now waiting";
    // The held request made the pool grow by one. In the steady use that
    // follows, one worker takes every request and the other ends.
    for (int i = 0; i < 35; ++i) {
      ASSERT_FALSE(exchange(open[0])) << "exchange " << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LT(threads(), before) << "a worker idle for seven seconds did not end";
  }
  server.stop();
  serving.join();
}

// Work posted to the server runs on its pool when its time comes, a failing
// piece of it harms nothing, and ticks and quick work come on the serving
// thread.
TEST(ServerPool, PostedWorkAndTicks) {
  auto s = HttpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(s) << s.error().message;
  auto& server = **s;
  std::atomic<int> ticks{0};
  std::atomic<bool> tickElsewhere{false};
  std::thread::id servingId;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lk(mu);
    ran.push_back(std::move(what));
    cv.notify_all();
  };
  const auto posted = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration laterAfter{};
  server.post([&] { note("now"); });
  server.post([] { throw std::runtime_error("posted work broke"); });
  server.post(
      [&] {
        laterAfter = std::chrono::steady_clock::now() - posted;
        note("later");
      },
      std::chrono::milliseconds(300));
  server.post([&] { note("never"); }, std::chrono::hours(1));
  std::atomic<bool> quickElsewhere{false};
  server.postQuick([] { throw std::runtime_error("quick work broke"); }, std::chrono::milliseconds(0));
  server.postQuick(
      [&] {
        if (std::this_thread::get_id() != servingId) quickElsewhere = true;
        note("quick");
      },
      std::chrono::milliseconds(150));
  server.postQuick([&] { note("never quick"); }, std::chrono::hours(1));
  server.every(std::chrono::milliseconds(50), [&] {
    if (std::this_thread::get_id() != servingId) tickElsewhere = true;
    ++ticks;
  });
  std::thread serving([&] {
    {
      std::lock_guard lk(mu);
      servingId = std::this_thread::get_id();
    }
    (void)server.serve([](const ServerRequest&) { return ServerResponse::text(200, "ok"); });
  });
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return ran.size() >= 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "quick", "later"}));
  }
  EXPECT_GE(laterAfter, std::chrono::milliseconds(300));
  auto client = makeHttpClient();
  Request r;
  r.url = "http://" + server.address() + "/";
  auto got = fetch(*client, r);
  EXPECT_TRUE(got && got->head.status == 200);
  EXPECT_GE(ticks, 3);
  server.stop();
  serving.join();
  EXPECT_FALSE(tickElsewhere);
  EXPECT_FALSE(quickElsewhere);
  std::lock_guard lk(mu);
  EXPECT_EQ(ran.size(), 3u);
}

// A raised StopSignal wakes streams waiting to read or to write at once,
// not at the end of their slice: here the slice is an hour, so a wake that
// does not work hangs the test. A second raise and a stream made after the
// raise give up too.
TEST(StopSignal, WakesWaitingStreamsAtOnce) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context ioc;
  StopSignal stop(ioc);
  ASSERT_TRUE(stop.wakeHandle());
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::pair<tcp::socket, tcp::socket>> pairs;
  for (int i = 0; i < 3; ++i) {
    tcp::socket client(ioc), served(ioc);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(served);
    pairs.emplace_back(std::move(client), std::move(served));
  }
  auto waiter = [&](tcp::socket& sock, bool writer) {
    return std::thread([&sock, &stop, writer] {
      StoppableStream stream(sock, stop, std::chrono::hours(1));
      boost::system::error_code ec;
      std::vector<char> buf(1 << 20);
      // The peer reads nothing, so a writer soon waits for room.
      while (!ec) {
        if (writer) stream.write_some(asio::buffer(buf), ec);
        else stream.read_some(asio::buffer(buf), ec);
      }
      EXPECT_EQ(ec, asio::error::operation_aborted) << ec.message();
    });
  };
  std::thread reader = waiter(pairs[0].second, false), writer = waiter(pairs[1].second, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both are waiting by now
  stop.raise();
  reader.join();
  writer.join();
  stop.raise();
  std::thread late = waiter(pairs[2].second, false);
  late.join();
}

const std::string kRecorder = pathString(support::helperProgram("argv-recorder"));

// A browser or game started while the launcher listens must not keep the
// launcher's port after the launcher has let it go.
TEST(ServerSockets, ChildrenDoNotInheritTheListener) {
  auto first = HttpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(first) << first.error().message;
  const auto port = (*first)->port();
  auto child = platform::spawn(kRecorder, {"--sleep-ms=3000"});
  ASSERT_TRUE(child) << child.error().message;
  first->reset();
  // With the listener gone from every process a connection is refused; a
  // child holding it would take the connection and leave it unanswered.
  auto client = makeHttpClient();
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  r.timeout = std::chrono::milliseconds(1500);
  auto got = fetch(*client, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Network) << got.error().message;
  (void)child->wait();
}

TEST(Url, QueryValuesAndEscapes) {
  struct Case {
    std::string query, name;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {"u=https%3A%2F%2Fx%2F", "u", "https://x/"},
      {"a=1&u=2&u=3", "u", "2"},
      {"u", "u", ""},
      {"u=", "u", ""},
      {"x=1", "u", std::nullopt},
      {"u=%zz&u=ok", "u", "ok"},
      {"u=a+b%2Bc", "u", "a b+c"},
      {"", "u", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(queryValue(c.query, c.name), c.want);
  }
  EXPECT_EQ(percentDecode("%41%", false), std::nullopt);
  EXPECT_EQ(percentDecode("%4", false), std::nullopt);
  EXPECT_EQ(queryEscape("a b&c/д"), "a+b%26c%2F%D0%B4");
}


// The server with a head check, short limits and raw sockets for clients.
class GuardedServer : public ::testing::Test {
 protected:
  using tcp = boost::asio::ip::tcp;
  // A request with "X-Key: k" is trusted; without a check the server
  // trusts no one and keeps every connection as the client asks.
  void start(std::chrono::milliseconds deadline, size_t connections,
             std::chrono::milliseconds lifetime = HttpServer::kConnectionLifetime, bool withCheck = true) {
    auto s = HttpServer::listen("127.0.0.1", 0);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(s).value();
    server->limitRequests(deadline, connections, lifetime);
    server->onCrowded([this] { ++crowded; });
    HeadCheck check = [](const ServerRequest& head) {
      if (head.path == "/refused") return HeadVerdict{ServerResponse::text(403, "no")};
      return HeadVerdict{std::nullopt, head.path == "/small" ? 10u : kMaxRequestBody, head.header("X-Key") == "k"};
    };
    thread = std::thread([this, check = withCheck ? check : HeadCheck{}] {
      (void)server->serve(
          [this](const ServerRequest& r) {
            ++handled;
            return ServerResponse::text(200, r.path + " body=" + std::to_string(r.body.size()));
          },
          check);
    });
  }
  void TearDown() override {
    if (!server) return;
    server->stop();
    thread.join();
  }
  tcp::socket connect() {
    tcp::socket c(ioc);
    c.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server->port()));
    return c;
  }
  // Everything the server sends until it closes the connection.
  static std::string readAll(tcp::socket& c) {
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    while (!ec) out.append(buf, c.read_some(boost::asio::buffer(buf), ec));
    return out;
  }
  Result<Response> get(const std::string& target) {
    Request r;
    r.url = "http://" + server->address() + target;
    r.timeout = std::chrono::seconds(5);
    return fetch(*client, r);
  }

  boost::asio::io_context ioc;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::atomic<int> handled{0};
  std::atomic<int> crowded{0};  // notes that the server was full
  std::unique_ptr<HttpClient> client = makeHttpClient();
};

TEST_F(GuardedServer, HeadIsJudgedBeforeAnyBodyIsRead) {
  start(HttpServer::kRequestDeadline, HttpServer::kMaxConnections);
  struct Case {
    std::string name, request, want;
  };
  const Case cases[] = {
      // 10 MiB declared and not one byte sent: the answer comes all the same.
      {"refused by the check", "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n", "HTTP/1.1 403"},
      {"declared beyond the route's limit", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n", "HTTP/1.1 413"},
      {"chunked beyond the route's limit",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n01234567890\r\n0\r\n\r\n", "HTTP/1.1 413"},
      {"within it", "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handled = 0;
    auto s = connect();
    boost::asio::write(s, boost::asio::buffer(c.request));
    const std::string reply = readAll(s);
    EXPECT_TRUE(reply.starts_with(c.want)) << reply;
    EXPECT_EQ(handled, c.want == "HTTP/1.1 200" ? 1 : 0);
    // Whatever the answer, nothing may be framed or sniffed.
    EXPECT_NE(reply.find("X-Frame-Options: DENY\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Content-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply;
  }
}

TEST_F(GuardedServer, ATricklingRequestIsCutAtTheDeadline) {
  start(std::chrono::milliseconds(600), HttpServer::kMaxConnections);
  auto s = connect();
  const std::string request = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(request));
  // A byte every 100 ms never leaves the connection idle, yet the whole
  // request takes longer than its deadline.
  boost::system::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && !ec; ++i) {
    boost::asio::write(s, boost::asio::buffer("x", 1), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ec) << "the server took 10 s of trickle";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(handled, 0);
}

// Many connections that say nothing, and one that sends its body slowly:
// the page's own requests are still answered at once.
TEST_F(GuardedServer, IdleAndSlowConnectionsLeaveRoomForThePage) {
  start(HttpServer::kRequestDeadline, HttpServer::kMaxConnections);
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(connect());
  auto slow = connect();
  boost::asio::write(slow, boost::asio::buffer(std::string("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nab")));
  for (int i = 0; i < 10; ++i) {
    auto r = get("/api/state");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Past the cap a connection waits to be taken up, and is served once
// another ends (a server with no check, which can tell no one apart).
TEST_F(GuardedServer, ConnectionsPastTheCapWait) {
  start(HttpServer::kRequestDeadline, 2, HttpServer::kConnectionLifetime, false);
  auto a = connect();
  auto b = connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::atomic<bool> done{false};
  std::thread third([&] {
    auto r = get("/third");
    EXPECT_TRUE(r && r->head.status == 200);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done) << "a third connection was served beside two";
  EXPECT_GE(crowded, 1) << "a connection waited and the server did not say it was full";
  a.close();
  third.join();
  EXPECT_TRUE(done);
}

// One request on a connection, its head sent whole; the reply as read
// until its end, until the server closes, or for 5 s at most.
std::string askOn(boost::asio::ip::tcp::socket& s, const std::string& path, bool trusted) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (trusted ? "X-Key: k\r\n" : "") + "\r\n";
  s.non_blocking(false);
  boost::asio::write(s, boost::asio::buffer(req));
  s.non_blocking(true);
  std::string out;
  char buf[4096];
  for (int i = 0; i < 250 && out.find("body=0\n") == std::string::npos; ++i) {
    boost::system::error_code ec;
    const size_t n = s.read_some(boost::asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    else if (ec)
      break;
  }
  return out;
}

// Whether the server closes the connection within 5 s (a read gives its
// end); what it still sends before that is passed over.
bool closedByServer(boost::asio::ip::tcp::socket& s) {
  s.non_blocking(true);
  char buf[256];
  for (int i = 0; i < 250; ++i) {
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(buf), ec);
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return true;
    if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return true;
    if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Only a connection that proved itself is kept alive; any other gets one
// answer, so that a program holding many open cannot keep them all busy.
TEST_F(GuardedServer, KeepAliveOnlyForTrustedRequests) {
  start(HttpServer::kRequestDeadline, HttpServer::kMaxConnections);
  auto plain = connect();
  const std::string once = askOn(plain, "/", false);
  EXPECT_TRUE(once.starts_with("HTTP/1.1 200")) << once;
  EXPECT_NE(once.find("Connection: close"), std::string::npos) << once;
  EXPECT_TRUE(closedByServer(plain));

  auto page = connect();
  for (int i = 0; i < 3; ++i) {
    const std::string r = askOn(page, "/api/state", true);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
    EXPECT_EQ(r.find("Connection: close"), std::string::npos) << r;
  }
}

// However busy, a connection takes no new request past its lifetime: the
// first answer after it says so and closes it.
TEST_F(GuardedServer, ConnectionsHaveALifetime) {
  start(HttpServer::kRequestDeadline, HttpServer::kMaxConnections, std::chrono::milliseconds(700));
  auto page = connect();
  const std::string early = askOn(page, "/api/state", true);
  EXPECT_TRUE(early.starts_with("HTTP/1.1 200")) << early;
  EXPECT_EQ(early.find("Connection: close"), std::string::npos) << early;
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  const std::string late = askOn(page, "/api/state", true);
  EXPECT_TRUE(late.starts_with("HTTP/1.1 200")) << late;
  EXPECT_NE(late.find("Connection: close"), std::string::npos) << late;
  EXPECT_TRUE(closedByServer(page));
}

// At the cap, the oldest connections that never proved themselves make room
// for new ones; the page's kept-alive connection stays and is answered.
TEST_F(GuardedServer, UntrustedConnectionsMakeRoomThePagesStay) {
  start(HttpServer::kRequestDeadline, 3);
  auto page = connect();
  EXPECT_TRUE(askOn(page, "/api/state", true).starts_with("HTTP/1.1 200"));
  auto idleA = connect();
  auto idleB = connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(crowded, 0) << "three connections at a cap of three are not a crowd";
  // A fourth connection over the cap of three: the oldest idle one goes.
  auto fresh = connect();
  const std::string r = askOn(fresh, "/api/state", true);
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
  EXPECT_TRUE(closedByServer(idleA));
  EXPECT_GE(crowded, 1);
  EXPECT_TRUE(askOn(page, "/api/state", true).starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace telvo::net
