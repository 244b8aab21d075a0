// SPDX-License-Identifier: MIT
// Runs against whichever backend this platform builds: libcurl natively,
// WinHTTP in the Windows build under Wine.
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio.hpp>
#include <atomic>
#include <thread>

#include "fakes/fake_server.hpp"
#include "net/get_json.hpp"
#include "net/http_server.hpp"
#include "support/system.hpp"

namespace telvo::net {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;

class Client : public ::testing::Test {
 protected:
  FakeServer server;
  std::unique_ptr<HttpClient> client = makeHttpClient();

  Result<Response> get(const std::string& path) {
    Request r;
    r.url = server.url(path);
    return fetch(*client, r);
  }
};

TEST_F(Client, BodiesOfEveryShape) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 12));
  struct Case {
    const char* name;
    FakeReply reply;
    int status;
    std::string body;
  };
  auto chunked = FakeReply::ok(big);
  chunked.chunked = true;
  auto slow = FakeReply::ok(std::string(64 * 1024, 'x'));
  slow.chunkDelay = std::chrono::milliseconds(30);
  std::vector<Case> cases = {
      {"empty 200", FakeReply::ok(""), 200, ""},
      {"binary body", FakeReply::ok(big), 200, big},
      {"chunked body", chunked, 200, big},
      {"slow body", slow, 200, std::string(64 * 1024, 'x')},
      {"404 with body", FakeReply::code(404, "nope"), 404, "nope"},
      {"500", FakeReply::code(500, "boom"), 500, "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/x", [r = c.reply](const FakeRequest&) { return r; });
    auto r = get("/x");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, c.status);
    EXPECT_EQ(r->body.size(), c.body.size());
    EXPECT_TRUE(r->body == c.body);
  }
}

TEST_F(Client, BrokenTransfersAreErrors) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  auto truncated = FakeReply::ok(std::string(200000, 'a'));
  truncated.truncateAfter = 70000;
  auto reset = FakeReply::ok(std::string(200000, 'a'));
  reset.resetAfter = 50000;
  auto chunkedCut = FakeReply::ok(std::string(200000, 'a'));
  chunkedCut.chunked = true;
  chunkedCut.truncateAfter = 70000;
  std::vector<Case> cases = {{"truncated", truncated}, {"reset", reset}};
  // Wine's WinHTTP ends a chunked body cut at a chunk boundary as if it were
  // complete; downloads still catch that through their digests.
  if (!support::kWindows) cases.push_back({"chunked and cut", chunkedCut});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/x", [r = c.reply](const FakeRequest&) { return r; });
    auto r = get("/x");
    EXPECT_FALSE(r);
  }
}

TEST_F(Client, RedirectsAreFollowedUpToTen) {
  // /r/N redirects to /r/N-1 until /r/0, which answers.
  server.route("/r/", [&](const FakeRequest& q) {
    int n = std::stoi(q.path.substr(3));
    if (n == 0) return FakeReply::ok("arrived");
    return FakeReply::redirect("/r/" + std::to_string(n - 1), n % 2 ? 302 : 301);
  });
  auto ten = get("/r/10");
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->head.url, server.url("/r/0"));
  auto eleven = get("/r/11");
  EXPECT_FALSE(eleven && eleven->head.status == 200 && eleven->body == "arrived");
}

TEST_F(Client, SendsUserAgentHeadersAndBody) {
  server.route("/echo", [](const FakeRequest& q) {
    return FakeReply::ok(q.method + "|" + q.header("User-Agent").value_or("-") + "|" +
                         q.header("X-Test").value_or("-") + "|" + q.body);
  });
  Request r;
  r.method = "POST";
  r.url = server.url("/echo");
  r.headers = {{"X-Test", "да"}, {"Content-Type", "application/json"}};
  r.body = R"({"nick":"Steve"})";
  auto got = fetch(*client, r);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "POST|TELVO-Launcher/1.5.1|да|{\"nick\":\"Steve\"}");
}

TEST_F(Client, ReceiverCanDeclineOrStopTheBody) {
  server.serveBody("/x", std::string(500000, 'z'));
  Request r;
  r.url = server.url("/x");
  size_t seen = 0;
  Receiver decline{[](const ResponseHead& h) { return h.status != 200; }, [&](std::string_view d) {
                     seen += d.size();
                     return true;
                   }};
  auto a = client->send(r, decline);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(seen, 0u);

  Receiver stop{nullptr, [&](std::string_view d) {
                  seen += d.size();
                  return false;
                }};
  auto b = client->send(r, stop);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ErrorKind::Aborted);
  EXPECT_GT(seen, 0u);
}

TEST_F(Client, OverallTimeoutAndRefusedConnection) {
  auto slow = FakeReply::ok("late");
  slow.headDelay = std::chrono::milliseconds(3000);
  server.route("/slow", [slow](const FakeRequest&) { return slow; });
  Request r;
  r.url = server.url("/slow");
  r.timeout = std::chrono::milliseconds(300);
  auto t = fetch(*client, r);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, ErrorKind::Timeout) << t.error().message;

  std::string dead;
  {
    FakeServer gone;
    dead = gone.url("/x");
  }
  Request d;
  d.url = dead;
  auto refused = fetch(*client, d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Network) << refused.error().message;
}

// The advice a player gets for connection trouble is chosen by the error's
// kind, since the two libraries word their reasons differently (and Windows
// in the system's language): every form of it must carry one.
TEST_F(Client, ConnectionTroubleHasAConnectionKind) {
  server.route("/reset", [](const FakeRequest&) {
    auto r = FakeReply::ok(std::string(100000, 'x'));
    r.resetAfter = 5000;
    return r;
  });
  // A peer that meets the TLS greeting with plain HTTP, as a captive portal
  // or a meddling proxy does.
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::acceptor plain(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string plainURL = "https://127.0.0.1:" + std::to_string(plain.local_endpoint().port()) + "/x";
  std::thread peer([&plain] {
    boost::system::error_code ec;
    auto sock = plain.accept(ec);
    if (ec) return;
    asio::write(sock, asio::buffer(std::string_view("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")), ec);
    sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  });
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"reset in the middle of the body", server.url("/reset")},
      {"unknown host", "http://telvo-test.invalid/x"},
      {"TLS greeting answered in plain text", plainURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.url = c.url;
    r.timeout = std::chrono::seconds(10);
    auto got = fetch(*client, r);
    if (got) {
      ADD_FAILURE() << "answered " << got->head.status;
      continue;  // the peer thread must still be joined
    }
    EXPECT_TRUE(got.error().kind == ErrorKind::Network || got.error().kind == ErrorKind::Timeout) << got.error().message;
  }
  peer.join();
}

TEST_F(Client, GetBodyReportsStatusWithoutReadingTheBody) {
  server.route("/gone", [](const FakeRequest&) { return FakeReply::code(404, "missing"); });
  auto r = getBody(*client, server.url("/gone"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "HTTP 404: " + server.url("/gone"));
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

// A small document trickled in never ends on the stall limit alone, since
// bytes keep coming: its time limit ends it, as a time-out. And a body past
// the limit is refused, or cut where the caller only wants its start.
TEST_F(Client, GetBodyHasATimeLimitAndASizeLimit) {
  server.route("/trickle", [](const FakeRequest&) {
    FakeReply r = FakeReply::ok(std::string(48 * 1024, 'm'));
    r.chunkDelay = std::chrono::milliseconds(1500);  // between 16 KiB pieces
    return r;
  });
  const auto started = std::chrono::steady_clock::now();
  auto slow = getBody(*client, server.url("/trickle"), std::chrono::milliseconds(1000));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::Timeout) << slow.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));

  server.serveBody("/long", std::string(100, 's'));
  auto refused = getBody(*client, server.url("/long"), kDocumentTimeout, 64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "GET " + server.url("/long") + ": response larger than 64 bytes");
  auto cut = getBody(*client, server.url("/long"), kDocumentTimeout, 65, Overflow::Cut);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(*cut, std::string(65, 's'));
  auto whole = getBody(*client, server.url("/long"), kDocumentTimeout, 100);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size(), 100u);
}

// A head trickled in a byte at a time keeps every read short of the stall
// limits: only the overall limit ends it, whether kept by a thread of the
// request's own or by alarms the process lends.
TEST_F(Client, TrickledHeadIsCutAtTheTimeLimit) {
  server.route("/slow-head", [](const FakeRequest&) {
    FakeReply r = FakeReply::ok("late");
    r.headTrickle = std::chrono::milliseconds(40);  // about 3 s for the head
    return r;
  });
  // The alarms the launcher lends: its loopback server's serving thread.
  auto lender = HttpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(lender) << lender.error().message;
  HttpServer& serving = *lender.value();
  std::thread servingThread(
      [&] { (void)serving.serve([](const ServerRequest&) { return ServerResponse::text(200, ""); }); });
  std::atomic<int> fired{0};
  const Alarms onServer = serving.alarms();
  for (bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "alarms" : "a thread of its own");
    ClientConfig cfg;
    if (lent) {
      cfg.alarms = [&](std::chrono::steady_clock::time_point at, std::function<void()> fire) {
        onServer(at, [&fired, fire = std::move(fire)] {
          ++fired;
          fire();
        });
      };
    }
    auto c = makeHttpClient(cfg);
    const auto started = std::chrono::steady_clock::now();
    auto r = getBody(*c, server.url("/slow-head"), std::chrono::milliseconds(500));
    // Not ASSERT: the serving thread must be stopped below.
    EXPECT_FALSE(r) << "the trickled head was read whole";
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << r.error().message;
    }
    // Wine's WinHTTP neither cancels a blocked call whose handle is closed
    // nor bounds a whole head by its head time-out: under it the call ends
    // with the head, and only then is the request reported as timed out.
    if (!support::kWindows) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    }
  }
  serving.stop();
  servingThread.join();
  // Only WinHTTP's blocking calls need them; curl keeps the limit itself.
  EXPECT_EQ(fired > 0, support::kWindows);
}

TEST_F(Client, ConcurrentRequestsShareTheClient) {
  server.route("/n/", [](const FakeRequest& q) { return FakeReply::ok(q.path); });
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        auto r = get("/n/" + std::to_string(i * 100 + k));
        if (r && r->body == "/n/" + std::to_string(i * 100 + k)) ++good;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good, 80);
  // Connections are kept and handed on: far fewer than requests.
  EXPECT_LE(server.connections(), 16);
}

TEST_F(Client, SequentialRequestsKeepOneConnection) {
  server.serveBody("/k", "kept");
  for (int i = 0; i < 5; ++i) {
    auto r = get("/k");
    ASSERT_TRUE(r) << r.error().message;
  }
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace telvo::net
