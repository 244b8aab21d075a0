// SPDX-License-Identifier: MIT
// Whole plays against a fake world: pack server, the game maker's services,
// Adoptium, the NeoForged Maven and the hub, with the machine's real Java
// running the stand-in installer and game.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/play.hpp"
#include "core/fs.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_world.hpp"
#include "launch/offline_uuid.hpp"
#include "support/build_files.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using json::Json;
using namespace std::chrono_literals;

const std::string kV(fakes::FakeWorld::kNeoForge);
const std::string kId = "neoforge-" + kV;

// The runtime is a "java" that hands over to the machine's own.
fakes::WorldOptions realJava() {
  return {.runtime = {{"bin/java", "#!/bin/sh\nexec '" + std::string(TELVO_TEST_JAVA) + "' \"$@\"\n"}},
          .gameJar = support::readFile(support::buildFile("tests/java/fakegame.jar")),
          .installerClass = support::readFile(support::buildFile("tests/java/installer/FakeInstaller.class"))};
}

class World : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = pathsUnder(pathString(box.root()));
    createFolders(paths);
    ctx.paths = paths;
    ctx.endpoints = world.endpoints();
    ctx.manifestURL = world.manifestURL();
    ctx.desktop.exit = [this](int code) {
      std::lock_guard lk(mu);
      exits.push_back(code);
      cv.notify_all();
    };
    addPlayRoute(router, ctx);
  }

  // Heartbeats are tasks nobody joins (the launcher ends by exit); here they
  // must be over before the client they use goes. A loop stops at most one
  // "minute" (200 ms) after its last request once the game is over.
  void TearDown() override {
    for (int quiet = 0, last = -1, i = 0; i < 200 && quiet < 4; ++i) {
      const int now = world.sessions();
      quiet = !shared.gameRunning && now == last ? quiet + 1 : 0;
      last = now;
      std::this_thread::sleep_for(200ms);
    }
  }

  void press(const std::string& nick = "Steve") {
    auto req = net::ServerRequest::fromTarget("POST", "/api/play");
    req->body = Json{{"nick", nick}, {"ram", 2048}, {"autojoin", true}, {"lite", false}}.dump();
    auto r = router.handle(*req);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // Until the status is done or free again.
  StatusFields settle() {
    for (int i = 0; i < 12000; ++i) {
      auto st = shared.status.snapshot();
      if (!st.busy || st.done) return st;
      std::this_thread::sleep_for(10ms);
    }
    return shared.status.snapshot();
  }

  bool waitExit() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 60s, [this] { return !exits.empty(); });
  }

  support::LogCapture log;
  support::Sandbox box{"мир"};
  Paths paths;
  fakes::FakeWorld world{realJava()};
  SharedState shared;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  Context ctx{paths, shared, *http, Endpoints{}, Desktop{}, {"telvo"}, "",
              TimeSource{.now = [] { return Clock::now(); }, .sleep = [](Clock::duration) {}},
              // The heartbeat's minute lasts 200 ms here.
              TimeSource{.now = [] { return Clock::now(); },
                         .sleep = [](Clock::duration d) { std::this_thread::sleep_for(d / 300); }},
              [](std::chrono::milliseconds) {}};
  Router router;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> exits;
};

TEST_F(World, PlayInstallsEverythingStartsTheGameAndKeepsTheSession) {
  press();
  auto st = settle();
  ASSERT_TRUE(st.done) << st.error << "\n" << log.text();
  EXPECT_TRUE(st.busy);
  EXPECT_EQ(st.stage, kGameStarting);
  EXPECT_TRUE(shared.gameRunning);

  EXPECT_EQ(support::readFile(paths.game / "mods" / "telvo-core.jar"), "mod bytes");
  EXPECT_TRUE(fs::exists(paths.game / "servers.dat"));
  EXPECT_EQ(support::readFile(paths.game / "options.txt"), "lang:ru_ru\n");

  const auto sessions = world.other.requests();
  auto first = std::find_if(sessions.begin(), sessions.end(), [](const auto& r) { return r.path == "/hub/api/session"; });
  ASSERT_NE(first, sessions.end());
  EXPECT_EQ(first->target, "/hub/api/session?nick=Steve");
  EXPECT_EQ(first->header("X-Telvo-Launcher"), "1.5.1");
  EXPECT_EQ(first->header("X-Telvo-Token").value_or("").size(), 48u);

  ASSERT_TRUE(waitExit());
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_FALSE(shared.gameRunning);
  EXPECT_GE(world.sessions(), 2);  // the heartbeat repeated it while the game ran
  const std::string output = support::readFile(paths.data / "game-output.log");
  EXPECT_NE(output.find("arg: Steve"), std::string::npos) << output;
  EXPECT_NE(output.find("arg: " + launch::offlineUUID("Steve").hex), std::string::npos) << output;

  // A second play on the complete installation asks only for the manifest
  // and the session.
  const int before = world.outsideRequests(), manifests = world.pack.count("/pack/manifest.json");
  shared.status.update([](StatusFields& f) { f = StatusFields{}; });
  {
    std::lock_guard lk(mu);
    exits.clear();
  }
  press();
  st = settle();
  ASSERT_TRUE(st.done) << st.error;
  EXPECT_EQ(world.outsideRequests(), before);
  EXPECT_EQ(world.pack.count("/pack/manifest.json"), manifests + 1);
  EXPECT_EQ(world.pack.count("/pack/files/mods/telvo-core.jar"), 1);
  ASSERT_TRUE(waitExit());
}

TEST_F(World, HubRefusalAndEarlyCrash) {
  struct Case {
    std::string name;
    FakeReply hub;
    std::vector<std::string> gameArgs;
    std::string error;
    std::string stage;
  };
  const std::string crash = "Игра закрылась с ошибкой. Подробности: кнопка «Логи», файл game-output.log.";
  const Case cases[] = {
      {"refused with a reason", FakeReply::code(403, "Сервер на обслуживании\n"), {}, "Сервер на обслуживании",
       "Проверяю вход на сервер…"},
      {"refused without one", FakeReply::code(403, "  "), {}, "", "Проверяю вход на сервер…"},
      {"hub unreachable", FakeReply::code(502), {"--lines", "8", "--exit", "3"},
       crash + "\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8",
       std::string(kGameStarting)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.setHubReply(c.hub);
    // The next installer run writes these game arguments.
    fs::remove_all(paths.game / "versions" / kId);
    fs::remove(paths.cache / ("neoforge-" + kV + "-installer.jar"));
    world.setGameArgs(c.gameArgs);
    shared.status.update([](StatusFields& f) { f = StatusFields{}; });
    press();
    StatusFields st = settle();
    // A crash shows once the game has ended.
    for (int i = 0; i < 3000 && st.busy; ++i) {
      std::this_thread::sleep_for(10ms);
      st = shared.status.snapshot();
    }
    EXPECT_FALSE(st.busy);
    EXPECT_FALSE(st.done);
    std::string error = st.error;
    std::erase(error, '\r');
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(st.stage, c.stage);
    EXPECT_FALSE(shared.gameRunning);
    std::lock_guard lk(mu);
    EXPECT_TRUE(exits.empty());
  }
}

// Whatever a broken manifest, hub or update does, the installation stays
// whole and the next play with a good manifest completes.
TEST_F(World, BadInputLeavesTheInstallationForTheNextPlay) {
  press();
  ASSERT_TRUE(settle().done) << shared.status.snapshot().error;
  ASSERT_TRUE(waitExit());
  const auto installed = support::filesUnder(paths.game);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string errorStart;
  };
  const Case cases[] = {
      {"manifest not JSON", [&] { world.breakManifest("{\"minecraft\": "); }, "не удалось получить список обновлений"},
      {"manifest of wrong types", [&] { world.breakManifest(R"({"minecraft": 1.21, "files": "all"})"); },
       "не удалось получить список обновлений"},
      {"hub refusing in binary", [&] { world.setHubReply(FakeReply::code(403, std::string("\0\x01\xff", 3))); },
       std::string("\0\x01\xff", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    shared.status.update([](StatusFields& f) { f = StatusFields{}; });
    press();
    const auto st = settle();
    EXPECT_FALSE(st.busy);
    EXPECT_TRUE(st.error.starts_with(c.errorStart)) << st.error;
    EXPECT_EQ(support::filesUnder(paths.game), installed);
    EXPECT_EQ(support::readFile(paths.game / "mods" / "telvo-core.jar"), "mod bytes");
    world.restoreManifest();
    world.setHubReply(FakeReply::code(200));
  }

  // A build whose download does not match its digest: played on this one.
  world.serveLauncher("not the launcher");
  world.publishLauncher("9.9.9", world.launcherURL(), std::string(40, '0'));
  shared.status.update([](StatusFields& f) { f = StatusFields{}; });
  {
    std::lock_guard lk(mu);
    exits.clear();
  }
  press();
  const auto st = settle();
  EXPECT_TRUE(st.done) << st.error;
  EXPECT_FALSE(fs::exists(paths.data / "TELVO.new.exe"));
  ASSERT_TRUE(waitExit());
}

}  // namespace
}  // namespace telvo::app
