// SPDX-License-Identifier: MIT
// The status query against a fake game server, the address forms, the cache
// with its loopback fallback, and the /api/server reply.
#include "companion/ping.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_game_server.hpp"
#include "fakes/fake_time.hpp"

namespace telvo::companion {
namespace {

using fakes::FakeGameServer;
using fakes::GameReply;
using namespace std::chrono_literals;

// Short enough that a silent server costs the suite little; the real limits
// are the defaults. Only replies that never end wait for the limit, so only
// they get the short one: a 2 MiB reply under a sanitizer on a busy machine
// can take longer than that to arrive and be read.
const PingLimits kQuick{.connect = 2000ms, .exchange = 300ms};

// The address is a literal IP, so a query does not depend on how a name resolves, and the
// handshake check can compare the host with this same text.
std::string at(const FakeGameServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// What the sample status JSON must read as. The fourth field is Ping, left at 0 because the
// measured time differs from run to run; the tests set the received Ping to 0 before they compare
// whole values with this one.
const ServerInfo kSample{true, 3, 50, 0, "TELVO мир и свет §Aновый", {"Alice", "Борис", "Cid"}, "1.21.1"};

TEST(SplitGameAddress, Forms) {
  struct Case {
    std::string address, host;
    std::uint16_t port;
    std::string connectHost;
    // True as soon as a port part is split off, even one that cannot be used: mc.example.org:abc
    // gives port 0 with hasPort true, a bare mc.example.org gives 25565 with hasPort false.
    bool hasPort;
  } cases[] = {
      {"mc.example.org:25570", "mc.example.org", 25570, "mc.example.org", true},
      {"mc.example.org", "mc.example.org", 25565, "mc.example.org", false},
      {"10.0.0.5", "10.0.0.5", 25565, "10.0.0.5", false},
      {"::1", "::1", 25565, "[::1]", false},
      {"2001:db8::7", "2001:db8::7", 25565, "[2001:db8::7]", false},
      {"[2001:db8::7]:25570", "2001:db8::7", 25570, "[2001:db8::7]", true},
      // Taken whole, brackets and all: no connection can reach it.
      {"[::1]", "[::1]", 25565, "[[::1]]", false},
      // A port the game cannot use is 0: offline, never the default port.
      {"mc.example.org:abc", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:70000", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:65535", "mc.example.org", 65535, "mc.example.org", true},
      {"mc.example.org:65536", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:99999999999999999999", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:1", "mc.example.org", 1, "mc.example.org", true},
      {"mc.example.org:0", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:00080", "mc.example.org", 80, "mc.example.org", true},
      // Leading zeros are read as the game reads them.
      {"mc.example.org:025565", "mc.example.org", 25565, "mc.example.org", true},
      {"mc.example.org:025570", "mc.example.org", 25570, "mc.example.org", true},
      {"mc.example.org:+80", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org:-80", "mc.example.org", 0, "mc.example.org", true},
      {"mc.example.org: 80", "mc.example.org", 0, "mc.example.org", true},
      {"[::1]:1:2", "[::1]:1:2", 25565, "[[::1]:1:2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto a = splitGameAddress(c.address);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.connectHost, c.connectHost);
    EXPECT_EQ(a.hasPort, c.hasPort);
  }
}

TEST(PingServer, RepliesOfEveryKind) {
  std::string exactlyMax = fakes::sampleStatusJSON();
  // Pads the text to exactly kMaxStatusJSON bytes, the longest reply accepted. The row that
  // declares one byte more must come back offline, so the two rows hold both sides of the limit.
  exactlyMax.resize(kMaxStatusJSON, ' ');  // trailing spaces are still JSON
  std::string nested = fakes::sampleStatusJSON();
  struct Case {
    std::string name;
    GameReply reply;
    // An empty want is a default ServerInfo, that is, offline. Every broken reply must end in that
    // same value, with no fields left over from a half-read answer.
    ServerInfo want;
    PingLimits limits = {};
  } cases[] = {
      {"normal", GameReply::normal(fakes::sampleStatusJSON()), kSample},
      {"2 MiB of JSON", GameReply::normal(exactlyMax), kSample},
      {"no sample", GameReply::normal(R"({"players":{"max":5,"online":0},"description":"x"})"),
       ServerInfo{true, 0, 5, 0, "x", {}, ""}},
      {"wrong packet id", GameReply::packetIdOf(1, fakes::sampleStatusJSON()), {}},
      {"JSON length 0", GameReply::declaring(0, ""), {}},
      {"JSON length above 2 MiB", GameReply::declaring(kMaxStatusJSON + 1, "{}"), {}},
      {"JSON length negative", GameReply::declaring(-5, "{}"), {}},
      {"JSON shorter than declared", GameReply::declaring(100, "{}"), {}, kQuick},
      {"malformed JSON", GameReply::normal(R"({"players":{"online":)"), {}},
      {"wrong type", GameReply::normal(R"({"players":{"online":"3"}})"), {}},
      {"garbage", GameReply::bytes(std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6)), {}},
      {"closes at once", GameReply::bytes(""), {}},
      {"never answers", GameReply::never(), {}, kQuick},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row, so the connection and handshake counts below start from zero.
    FakeGameServer game(c.reply);
    ServerInfo got = pingServer(at(game), c.limits);
    // The time is real, so only its sign can be checked. It is then set to 0 to let the rest be
    // compared as one value.
    EXPECT_GE(got.Ping, 0);
    got.Ping = 0;
    EXPECT_EQ(got, c.want);
    // One connection even after a bad reply: pingServer does not try again by itself. The second
    // attempt on loopback belongs to PingCache.
    EXPECT_EQ(game.connections(), 1);
    // The handshake is checked on the failing rows too. Without this, a query that sent nothing
    // useful would pass each row that expects an offline result.
    auto hs = game.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].packetId, 0);
    EXPECT_EQ(hs[0].protocol, 767);
    EXPECT_EQ(hs[0].host, "127.0.0.1");
    EXPECT_EQ(hs[0].port, game.port());
    EXPECT_EQ(hs[0].nextState, 1);
    EXPECT_TRUE(hs[0].statusRequest);
  }
}

TEST(PingServer, HostIsSentAsWrittenWithoutBrackets) {
  FakeGameServer game(GameReply::normal(fakes::sampleStatusJSON()));
  ServerInfo got = pingServer("localhost:" + std::to_string(game.port()));
  if (got.Online) {  // localhost may name only ::1 on some machines
    auto hs = game.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].host, "localhost");
  }

  // Declared outside the try block because the server has to live on after it, while its
  // constructor may throw on a machine without IPv6.
  std::unique_ptr<FakeGameServer> v6;
  try {
    v6 = std::make_unique<FakeGameServer>(GameReply::normal(fakes::sampleStatusJSON()), "::1");
  } catch (const std::exception&) {
    // Leaves the test at this point and marks it skipped; the localhost half above has already
    // run.
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // The brackets are needed here to part the address from its port, but the host in the handshake
  // must be the bare ::1.
  got = pingServer("[::1]:" + std::to_string(v6->port()));
  got.Ping = 0;
  EXPECT_EQ(got, kSample);
  auto hs = v6->handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].host, "::1");
  EXPECT_EQ(hs[0].port, v6->port());
}

TEST(PingServer, UnreachableAddressesAreOffline) {
  // A port that was just free: nothing listens on it.
  std::uint16_t freePort;
  {
    // Destroyed at the closing brace, which frees the port while its number is kept for the
    // address below.
    FakeGameServer gone(GameReply{});
    freePort = gone.port();
  }
  for (std::string address : {std::string("[::1]"), "127.0.0.1:" + std::to_string(freePort), std::string("127.0.0.1:abc"),
                              std::string("no-such-host.invalid:25565")}) {
    SCOPED_TRACE(address);
    // Ping is not set to 0 first, unlike in the tests above: an offline result has to carry a Ping
    // of 0 by itself.
    EXPECT_EQ(pingServer(address, kQuick), ServerInfo{});
  }
}

// The cache on a fake clock in front of the real query.
struct CacheFixture : ::testing::Test {
  // Declared before the cache, as is the list of addresses, because the cache's two callables
  // reach both through this. Members are destroyed in reverse order, so the cache goes first.
  fakes::FakeTime time;
  std::vector<std::string> asked;
  // The first callable notes each address and runs the real query; the second is the clock by
  // which the cache judges the age of a result.
  PingCache cache{[this](const std::string& a) {
                    asked.push_back(a);
                    return pingServer(a);
                  },
                  [this] { return time.now(); }};
};

TEST_F(CacheFixture, ReusesAResultFor15Seconds) {
  FakeGameServer game(GameReply::normal(fakes::sampleStatusJSON()));
  ServerInfo first = cache.serverInfo(at(game));
  EXPECT_TRUE(first.Online);
  time.sleep(10s);
  // From here a real query would come back offline, so an online result can only be the kept one.
  game.setReply(GameReply::packetIdOf(9, "{}"));
  EXPECT_EQ(cache.serverInfo(at(game)), first);
  // 10 s and 4.999 s make 14.999 s, the last millisecond at which the result is still reused.
  time.sleep(4999ms);
  EXPECT_EQ(cache.serverInfo(at(game)), first);
  EXPECT_EQ(game.connections(), 1);

  time.sleep(1ms);  // 15 s since the query: asked again
  ServerInfo second = cache.serverInfo(at(game));
  EXPECT_FALSE(second.Online);
  // Offline, so the loopback fallback went out too (same server here).
  EXPECT_EQ(game.connections(), 3);
  // An offline result is kept as long.
  time.sleep(14s);
  // 14 s after the offline result nothing is asked: the count stays at 3, one query from the start
  // and two from the renewal.
  EXPECT_EQ(cache.serverInfo(at(game)), ServerInfo{});
  EXPECT_EQ(game.connections(), 3);
}

TEST_F(CacheFixture, ServerOnlyOnLoopbackIsFoundByTheFallback) {
  // The fake listens on 127.0.0.1 only, so [::1] with its port finds nothing.
  FakeGameServer game(GameReply::normal(fakes::sampleStatusJSON()));
  ServerInfo got = cache.serverInfo("[::1]:" + std::to_string(game.port()));
  got.Ping = 0;
  EXPECT_EQ(got, kSample);
  // The order matters: the address as given goes first, and loopback with the same port only after
  // it came back offline.
  EXPECT_EQ(asked, (std::vector<std::string>{"[::1]:" + std::to_string(game.port()), at(game)}));
  ASSERT_EQ(game.handshakes().size(), 1u);
  EXPECT_EQ(game.handshakes()[0].host, "127.0.0.1");
}

TEST(PingCache, FallbackAddressKeepsThePortOrTakesTheGamePort) {
  struct Case {
    std::string address, fallback;
  } cases[] = {
      {"mc.example.org", "127.0.0.1:25565"},
      {"mc.example.org:25570", "127.0.0.1:25570"},
      {"2001:db8::7", "127.0.0.1:25565"},
      {"[2001:db8::7]:25570", "127.0.0.1:25570"},
      {"[2001:db8::7]", "127.0.0.1:25565"},
      {"mc.example.org:025570", "127.0.0.1:25570"},
      // Port 0 is asked of nobody: offline at once, here and on loopback.
      {"mc.example.org:abc", "127.0.0.1:0"},
      {"mc.example.org:70000", "127.0.0.1:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<std::string> asked;
    // A new cache for each row, since a kept result would answer the next row without asking. No
    // clock is passed, so the constructor's default is used.
    PingCache cache([&](const std::string& a) {
      asked.push_back(a);
      // Always offline, which forces the fallback on every row.
      return ServerInfo{};
    });
    EXPECT_EQ(cache.serverInfo(c.address), ServerInfo{});
    EXPECT_EQ(asked, (std::vector<std::string>{c.address, c.fallback}));
  }
}

TEST(PingCache, OnlineNeedsNoFallbackAndTheCacheServesEveryAddress) {
  std::vector<std::string> asked;
  PingCache cache([&](const std::string& a) {
    asked.push_back(a);
    ServerInfo info;
    info.Online = true;
    // The result carries the address it was made for, so the checks below can tell whose answer
    // came back.
    info.Version = a;
    return info;
  });
  EXPECT_EQ(cache.serverInfo("a:1").Version, "a:1");
  // The cache holds one result and does not look at the address: b:2 gets the answer of a:1, and
  // the list of asked addresses stays at one.
  EXPECT_EQ(cache.serverInfo("b:2").Version, "a:1");
  EXPECT_EQ(asked, std::vector<std::string>{"a:1"});
}

TEST(ApiServer, ReplyAndWhenNothingIsAsked) {
  int pings = 0;
  // One cache serves all the rows. That works because the first two rows ask nothing and leave it
  // empty; a row placed after "a server" would get the kept result and count no ping.
  PingCache cache([&](const std::string&) {
    ++pings;
    return ServerInfo{true, 3, 50, 12, "§aпривет <b>", {"A"}, "1.21.1"};
  });
  // The manifest is shared with the returned callable, so it stays alive after this lambda
  // returns.
  auto manifestWith = [](std::string server) -> ManifestSource {
    auto m = std::make_shared<pack::Manifest>();
    m->Server = std::move(server);
    return [m] { return m; };
  };
  // The reply for a server that was never asked: names is null, not an empty list, and the body
  // ends in a newline.
  const std::string zero =
      R"({"online":false,"players":0,"max":0,"ping":0,"motd":"","names":null,"version":""})"
      "\n";
  struct Case {
    std::string name;
    ManifestSource manifest;
    std::string body;
    int pings;
  } cases[] = {
      {"no manifest yet", [] { return std::shared_ptr<const pack::Manifest>(); }, zero, 0},
      {"no server in it", manifestWith(""), zero, 0},
      {"a server",
       manifestWith("mc.example.org"),
       R"({"online":true,"players":3,"max":50,"ping":12,"motd":"§aпривет \u003cb\u003e","names":["A"],"version":"1.21.1"})"
       "\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pings = 0;
    auto r = apiServer(c.manifest, cache);
    // The status is 200 on every row; a page learns from the online field, not from the status,
    // that there is no server.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(pings, c.pings);
  }
}

}  // namespace
}  // namespace telvo::companion
