// SPDX-License-Identifier: MIT
#include "app/state_doc.hpp"

#include <gtest/gtest.h>

#include <utility>  // before asio: boost 1.74 needs std::exchange declared
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

using support::writeFile;

const std::string kStatusIdle = R"("status":{"busy":false,"stage":"","detail":"","progress":0,"error":"","done":false})";
const std::string kSettingsDefault = R"("settings":{"nick":"","ram":6144,"autojoin":true})";
const std::string kHwWeak =
    R"("hw":{"ram_mb":8192,"cpus":8,"recommend_mb":4096,"max_mb":5632,"weak":true,"lite":true})";

std::shared_ptr<const pack::Manifest> manifestWith(std::string launcherVersion, std::string launcherURL) {
  auto m = std::make_shared<pack::Manifest>();
  m->PackVersion = "42";
  m->Minecraft = "1.21.1";
  m->NeoForge = "21.1.77";
  m->Server = "play.example.org:25565";
  m->News = "Сервер открыт";
  m->MapURL = "";  // empty fields are written, not left out
  m->Launcher.Version = std::move(launcherVersion);
  m->Launcher.URL = std::move(launcherURL);
  return m;
}

class StateDoc : public ::testing::Test {
 protected:
  StateDoc() : paths{box.root(), box / "game", box / "cache"}, http(net::makeHttpClient()) {}

  Context ctx() { return Context{paths, shared, *http, Endpoints{}, Desktop{}}; }
  std::string doc(Machine m = {8192, 8}) { return json::writeForPage(stateDocument(ctx(), m)); }

  support::Sandbox box{"state"};
  Paths paths;
  SharedState shared;
  std::unique_ptr<net::HttpClient> http;
};

TEST_F(StateDoc, ExactDocumentAcrossManifestStates) {
  const std::string manifestKeys =
      R"("map_url":"","minecraft":"1.21.1","neoforge":"21.1.77","news":"Сервер открыт","pack_version":"42","server":"play.example.org:25565",)";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  std::vector<Case> cases = {
      {"before the first fetch: loading, no manifest keys", [] {},
       "{" + kHwWeak + R"(,"launcher_version":"1.5.1","loading":true,"manifest_error":"",)" + kSettingsDefault +
           "," + kStatusIdle + "}\n"},
      {"first fetch failed: the error, not loading",
       [&] { shared.setManifestError("не удалось получить список обновлений: <нет сети> & всё"); },
       "{" + kHwWeak +
           R"(,"launcher_version":"1.5.1","loading":false,"manifest_error":"не удалось получить список обновлений: \u003cнет сети\u003e \u0026 всё",)" +
           kSettingsDefault + "," + kStatusIdle + "}\n"},
      {"later fetch succeeded: keys appear, error cleared",
       [&] { shared.setManifest(manifestWith("1.5.1", "http://example.org/TELVO.exe")); },
       "{" + kHwWeak + R"(,"launcher_version":"1.5.1","loading":false,"manifest_error":"",)" + manifestKeys +
           kSettingsDefault + "," + kStatusIdle + "}\n"},
      {"older launcher published with an address: update offered",
       [&] { shared.setManifest(manifestWith("1.5.0", "http://example.org/TELVO.exe")); },
       "{" + kHwWeak + R"(,"launcher_update":"1.5.0","launcher_version":"1.5.1","loading":false,"manifest_error":"",)" +
           manifestKeys + kSettingsDefault + "," + kStatusIdle + "}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(doc(), c.want);
  }
}

TEST_F(StateDoc, LauncherUpdateCondition) {
  struct Case {
    std::string version, url;
    bool offered;
  };
  std::vector<Case> cases = {
      {"1.5.0", "http://x/TELVO.exe", true},
      {"1.6.0", "http://x/TELVO.exe", true},
      {"1.5.1 ", "http://x/TELVO.exe", true},  // compared as text
      {"1.5.1", "http://x/TELVO.exe", false},
      {"1.6.0", "", false},
      {"", "http://x/TELVO.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " at " + c.url);
    shared.setManifest(manifestWith(c.version, c.url));
    auto d = stateDocument(ctx(), {16384, 8});
    EXPECT_EQ(d.contains("launcher_update"), c.offered);
    if (c.offered) { EXPECT_EQ(d["launcher_update"], c.version); }
  }
}

TEST_F(StateDoc, SettingsStatusAndHardware) {
  // Stored lite false on a weak machine: the machine is weak, lite is off.
  writeFile(settingsPath(paths), R"({"nick":"<Steve>","ram":1024,"autojoin":false,"lite":false})");
  shared.status.tryBegin();
  shared.status.set("Скачиваю файлы сборки", 0.25);
  shared.status.setDetail("12 / 48");
  auto d = doc({4096, 2});
  EXPECT_NE(d.find(R"("settings":{"nick":"\u003cSteve\u003e","ram":6144,"autojoin":false,"lite":false})"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find(R"("hw":{"ram_mb":4096,"cpus":2,"recommend_mb":3072,"max_mb":2048,"weak":true,"lite":false})"),
            std::string::npos)
      << d;
  EXPECT_NE(
      d.find(
          R"("status":{"busy":true,"stage":"Скачиваю файлы сборки","detail":"12 / 48","progress":0.25,"error":"","done":false})"),
      std::string::npos)
      << d;
  shared.status.setProgress(1);
  EXPECT_NE(doc({4096, 2}).find(R"("progress":1,)"), std::string::npos);

  // Memory query failed: advice falls back, weak only by the processor count.
  std::filesystem::remove(settingsPath(paths));
  d = doc({0, 8});
  EXPECT_NE(d.find(R"("hw":{"ram_mb":0,"cpus":8,"recommend_mb":6144,"max_mb":16384,"weak":false,"lite":false})"),
            std::string::npos)
      << d;
}

TEST_F(StateDoc, RouteCountsAsContact) {
  Router router;
  int probes = 0;
  addStateRoute(router, ctx(), [&] {
    ++probes;
    return Machine{8192, 8};
  });
  const auto before = shared.lastContact();
  EXPECT_FALSE(shared.uiSeen.load());
  for (const char* method : {"GET", "POST", "HEAD"}) {
    SCOPED_TRACE(method);
    auto req = net::ServerRequest::fromTarget(method, "/api/state?x=1");
    auto r = router.handle(*req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    EXPECT_EQ(r.body.find('\n'), r.body.size() - 1);
    EXPECT_TRUE(json::parse(r.body));
  }
  EXPECT_GT(shared.lastContact(), before);
  EXPECT_TRUE(shared.uiSeen.load());
  EXPECT_EQ(probes, 3);
}

TEST_F(StateDoc, ContactCountsWhenTheClientHangsUp) {
  // The client sends its request and closes at once; the reply has nowhere
  // to go, yet the request is a sign of life.
  std::mutex mu;
  std::condition_variable cv;
  bool built = false;
  Router router;
  addStateRoute(router, ctx(), [&] {
    std::lock_guard lk(mu);
    built = true;
    cv.notify_all();
    return Machine{8192, 8};
  });
  auto server = net::HttpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(server);
  auto& srv = *server.value();
  std::thread serving([&] { (void)srv.serve([&](const net::ServerRequest& r) { return router.handle(r); }); });

  const auto before = shared.lastContact();
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), srv.port()});
    std::string req = "GET /api/state HTTP/1.1\r\nHost: " + srv.address() + "\r\n\r\n";
    boost::asio::write(sock, boost::asio::buffer(req));
    sock.close();
  }
  {
    std::unique_lock lk(mu);
    // A guard against hanging the suite, not a measure of speed.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return built; }));
  }
  EXPECT_GT(shared.lastContact(), before);
  EXPECT_TRUE(shared.uiSeen.load());
  srv.stop();
  serving.join();
}

}  // namespace
}  // namespace telvo::app
