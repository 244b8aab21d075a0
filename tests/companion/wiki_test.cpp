// SPDX-License-Identifier: MIT
// The wiki: the operators' document once per run, the built-in one whenever
// there is nothing better, and no caching of a fallback.
#include "companion/wiki.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/fake_server.hpp"

namespace telvo::companion {
namespace {

using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;

const std::string kDefault = "# Встроенная вики\n";

class WikiTest : public ::testing::Test {
 protected:
  void publish(std::string wikiURL) {
    auto m = std::make_shared<pack::Manifest>();
    m->WikiURL = std::move(wikiURL);
    std::lock_guard lk(mu);
    manifest = m;
  }
  Wiki makeWiki() {
    return Wiki(*http, [this] {
      std::lock_guard lk(mu);
      return manifest;
    }, kDefault);
  }

  FakeServer server;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  std::mutex mu;
  std::shared_ptr<const pack::Manifest> manifest;
};

TEST_F(WikiTest, NoManifestOrNoAddressServesTheDefaultAndFetchesLater) {
  Wiki wiki = makeWiki();
  EXPECT_EQ(wiki.loadWiki(), kDefault);
  publish("");
  EXPECT_EQ(wiki.loadWiki(), kDefault);
  server.serveBody("/wiki.md", "# Вики сервера\n");
  publish(server.url("/wiki.md"));
  EXPECT_EQ(wiki.loadWiki(), "# Вики сервера\n");
  EXPECT_EQ(server.count("/wiki.md"), 1);
}

TEST_F(WikiTest, FailuresFallBackAndAreTriedAgain) {
  FakeReply cut = FakeReply::ok("# Вики, но не вся");
  cut.truncateAfter = 5;
  struct Case {
    std::string name;
    FakeReply reply;
  };
  const Case cases[] = {
      {"404", FakeReply::code(404, "not found")},
      {"500", FakeReply::code(500, "# looks like a wiki")},
      {"empty 200", FakeReply::ok("")},
      {"cut-off body", cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.route("/wiki.md", [&](const FakeRequest&) { return c.reply; });
    publish(server.url("/wiki.md"));
    Wiki wiki = makeWiki();
    EXPECT_EQ(wiki.loadWiki(), kDefault);
    EXPECT_EQ(wiki.loadWiki(), kDefault);
    EXPECT_EQ(server.count("/wiki.md"), 2);  // nothing cached: each call asks again
  }
  Wiki wiki = makeWiki();
  publish("http://127.0.0.1:notaport/wiki.md");
  EXPECT_EQ(wiki.loadWiki(), kDefault);
}

TEST_F(WikiTest, OneSuccessIsKeptForTheProcess) {
  int version = 0;
  server.route("/wiki.md", [&](const FakeRequest& req) {
    EXPECT_EQ(req.header("User-Agent"), "TELVO-Launcher/1.5.1");
    return ++version == 1 ? FakeReply::code(404) : FakeReply::ok("# Вики v" + std::to_string(version));
  });
  publish(server.url("/wiki.md"));
  Wiki wiki = makeWiki();
  EXPECT_EQ(wiki.loadWiki(), kDefault);
  EXPECT_EQ(wiki.loadWiki(), "# Вики v2");
  // A changed document and even a new address are not looked at again.
  publish(server.url("/other.md"));
  EXPECT_EQ(wiki.loadWiki(), "# Вики v2");
  EXPECT_EQ(server.total(), 2);
}

TEST_F(WikiTest, ConcurrentFirstCallsMakeOneFetch) {
  server.serveBody("/wiki.md", "# Вики");
  publish(server.url("/wiki.md"));
  Wiki wiki = makeWiki();
  std::vector<std::thread> threads;
  std::vector<std::string> got(6);
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = wiki.loadWiki(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "# Вики");
  EXPECT_EQ(server.total(), 1);
}

TEST_F(WikiTest, EndlessBodyFallsBack) {
  FakeReply endless = FakeReply::ok(std::string(1u << 20, '#'));
  endless.endless = true;
  server.route("/wiki.md", [&](const FakeRequest&) { return endless; });
  publish(server.url("/wiki.md"));
  Wiki wiki = makeWiki();
  EXPECT_EQ(wiki.loadWiki(), kDefault);
}

}  // namespace
}  // namespace telvo::companion
