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
#include "app/update.hpp"
#include "core/fs.hpp"
#include "crypto/digest.hpp"
#include "crypto/signing.hpp"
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

// ---- Signed packs ----

const crypto::SigningKey& packSigningKey() {
  static const crypto::SigningKey key = *crypto::generateSigningKey();
  return key;
}
std::string signedBy(const crypto::SigningKey& key, const std::string& bytes) { return *crypto::signData(key.privatePem, bytes); }
std::string packSigned(const std::string& bytes) { return signedBy(packSigningKey(), bytes); }

// Every file below root with a digest of its content: what a refused
// manifest must leave exactly as it was.
std::map<std::string, std::string> treeListing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : support::filesUnder(root)) out[rel] = crypto::sha1Hex(support::readFile(root / u8path(rel)));
  return out;
}

class SignedWorld : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    ctx.packKey = packSigningKey().publicText;
    ctx.desktop.replaceSelf = [this](const fs::path& file, const std::vector<std::string>&) -> Result<void> {
      std::lock_guard lk(mu);
      replacedWith.push_back(support::readFile(file));
      return {};
    };
    addUpdateRoute(router, ctx);
    world.signManifest(packSigned, 1000);
  }

  void reset() {
    shared.status.update([](StatusFields& f) { f = StatusFields{}; });
    std::lock_guard lk(mu);
    exits.clear();
  }

  // What the start-up task does: the manifest that the page and the update
  // route work with.
  Result<void> startupFetch() {
    auto m = pack::fetchManifestFrom(*http, ctx.manifestURL, trustOf(ctx));
    if (!m) return m.error();
    shared.setManifest(*m);
    return {};
  }

  net::ServerResponse update() {
    auto req = net::ServerRequest::fromTarget("POST", "/api/update");
    return router.handle(*req);
  }

  std::vector<std::string> replacedWith;
};

const std::string kStopped = " Запуск остановлен: лаунчер не доверяет этому списку обновлений.";

TEST_F(SignedWorld, OnlyAManifestWithAGoodSignatureIsUsed) {
  press();
  ASSERT_TRUE(settle().done) << shared.status.snapshot().error << "\n" << log.text();
  ASSERT_TRUE(waitExit());
  // A file that a forged manifest's strict folder would delete.
  support::writeFile(paths.game / "mods" / "players-own.txt", "mine");
  const auto before = treeListing(paths.game);

  const std::string good = world.manifestJSON();
  std::string oneByte = good;
  oneByte[oneByte.find("\"7\"") + 1] = '8';  // pack_version 7 -> 8
  const auto otherKey = *crypto::generateSigningKey();
  struct Case {
    std::string name;
    std::string manifest;
    FakeReply sig;
    std::string error;
  };
  const std::string wrong = "подпись списка обновлений неверна — его могли подменить по дороге." + kStopped;
  const std::string damaged = "подпись списка обновлений повреждена." + kStopped;
  const Case cases[] = {
      {"no signature", good, FakeReply::code(404),
       "не удалось получить подпись списка обновлений (HTTP 404: " + world.manifestURL() + ".sig)." + kStopped},
      {"a signature of other bytes", good, FakeReply::ok(packSigned("other bytes")), wrong},
      {"signed by another key", good, FakeReply::ok(signedBy(otherKey, good)), wrong},
      {"truncated signature", good, FakeReply::ok(packSigned(good).substr(0, 40)), damaged},
      {"garbage signature", good, FakeReply::ok(std::string(64, 'x')), wrong},
      {"empty signature", good, FakeReply::ok(""), damaged},
      {"manifest changed by one byte after signing", oneByte, FakeReply::ok(packSigned(good)), wrong},
      {"forged: strict mods, no files", R"({"minecraft":"1.21.1","strict_dirs":["mods"],"files":[]})",
       FakeReply::ok(packSigned(good)), wrong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.breakManifest(c.manifest);
    world.pack.route("/pack/manifest.json.sig", [&c](const FakeRequest&) { return c.sig; });
    const int files = world.pack.count("/pack/files/mods/telvo-core.jar"), outside = world.outsideRequests();
    reset();
    press();
    const auto st = settle();
    EXPECT_FALSE(st.busy);
    EXPECT_EQ(st.error, c.error);
    EXPECT_EQ(world.pack.count("/pack/files/mods/telvo-core.jar"), files);
    EXPECT_EQ(world.outsideRequests(), outside);
    EXPECT_EQ(treeListing(paths.game), before);
    // The start-up fetch refuses it the same way, for the page to show.
    auto fetched = startupFetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, c.error);
  }

  world.signManifest(packSigned, 1000);
  reset();
  press();
  ASSERT_TRUE(settle().done) << shared.status.snapshot().error;
  ASSERT_TRUE(waitExit());
}

// The attack that made packs signed: a manifest of the attacker's making
// whose launcher block names a program of theirs, then an old manifest sent
// again to bring back an old build.
TEST_F(SignedWorld, UpdateAttackForgedBlockReplayAndRollBack) {
  const std::string evil = "#!/bin/sh\necho owned\n";
  world.serveLauncher(evil);
  ASSERT_TRUE(startupFetch());  // signed at 1000, no launcher to install
  shared.setManifest(nullptr);

  // Forged: the block with the evil build's digest, signed by nobody the
  // build trusts.
  Json forged = Json::parse(world.manifestJSON());
  forged["launcher"] = {{"version", "9.9.9"}, {"url", world.launcherURL()}, {"sha1", crypto::sha1Hex(evil)}};
  forged["signed_at"] = 5000;
  world.breakManifest(forged.dump());
  EXPECT_FALSE(startupFetch());
  EXPECT_EQ(update().status, 400);  // no manifest to take it from
  reset();
  press();
  EXPECT_EQ(settle().error, "подпись списка обновлений неверна — его могли подменить по дороге." + kStopped);
  EXPECT_EQ(world.pack.count("/launcher.exe"), 0);
  EXPECT_FALSE(fs::exists(paths.data / "TELVO.new.exe"));

  // A newer genuine manifest is accepted ...
  const std::string oldBuild = "launcher 1.4.0";
  world.serveLauncher(oldBuild);
  world.signManifest(packSigned, 2000);
  ASSERT_TRUE(startupFetch());
  const std::string accepted = support::readFile(paths.data / "manifest-signed-at");
  EXPECT_EQ(accepted, "2000 " + crypto::sha256Hex(world.manifestJSON()) + "\n");
  // ... after which the older one, replayed, is not.
  world.publishLauncher("1.4.0", world.launcherURL(), crypto::sha1Hex(oldBuild));  // still signed at 2000
  world.signManifest(packSigned, 1000);
  auto replay = startupFetch();
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().message,
            "список обновлений старее уже полученного — это может быть подмена старой копией." + kStopped);
  EXPECT_EQ(support::readFile(paths.data / "manifest-signed-at"), accepted);

  // The operators roll back: a newly signed manifest naming the older
  // build, which the update route installs.
  world.signManifest(packSigned, 3000);
  ASSERT_TRUE(startupFetch());
  reset();
  EXPECT_EQ(update().status, 200);
  std::unique_lock lk(mu);
  cv.wait_for(lk, 5s, [this] { return !exits.empty(); });
  EXPECT_EQ(replacedWith, std::vector<std::string>{oldBuild});
}

// A digest-less entry, as the manifest format allows: fetched while missing,
// then kept. In a signed pack any file without a digest is refused.
TEST_F(World, EntriesWithoutADigest) {
  Json m = Json::parse(world.manifestJSON());
  world.pack.serveBody("/pack/files/resourcepacks/look.zip", "pack look");
  m["files"].push_back({{"path", "resourcepacks/look.zip"}, {"url", world.pack.url("/pack/files/resourcepacks/look.zip")}});
  world.breakManifest(m.dump());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    shared.status.update([](StatusFields& f) { f = StatusFields{}; });
    {
      std::lock_guard lk(mu);
      exits.clear();
    }
    press();
    ASSERT_TRUE(settle().done) << shared.status.snapshot().error;
    ASSERT_TRUE(waitExit());
    EXPECT_EQ(support::readFile(paths.game / "resourcepacks" / "look.zip"), "pack look");
    EXPECT_EQ(world.pack.count("/pack/files/resourcepacks/look.zip"), 1);
  }
  EXPECT_NE(log.text().find("pack: file \"resourcepacks/look.zip\" has no digest"), std::string::npos);

  // Signed, with a jar that has none.
  ctx.packKey = packSigningKey().publicText;
  world.signManifest(packSigned, 1000);
  m = Json::parse(world.manifestJSON());
  m["files"].push_back({{"path", "mods/unchecked.jar"}, {"url", world.pack.url("/pack/files/mods/telvo-core.jar")}});
  const std::string doc = m.dump();
  world.breakManifest(doc);
  world.pack.serveBody("/pack/manifest.json.sig", packSigned(doc));
  shared.status.update([](StatusFields& f) { f = StatusFields{}; });
  press();
  const auto st = settle();
  EXPECT_EQ(st.error,
            "ошибка в манифесте: у файла mods/unchecked.jar нет контрольной суммы SHA-1, а подписанный пакет не может "
            "ручаться за файл без неё");
  EXPECT_FALSE(fs::exists(paths.game / "mods" / "unchecked.jar"));
}

// The new build takes the running build's permissions; when those cannot be
// read it keeps its own, never "unknown" (every bit: set-uid, writable by all).
TEST(SelfUpdatePermissions, CarriedOnlyWhenKnown) {
  support::Sandbox box{"права"};
  const fs::path running = box / "telvo", fresh = box / "telvo.new";
  support::writeFile(running, "old");
  support::writeFile(fresh, "new");
  fs::permissions(running, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write);

  carryPermissions(box / "gone", fresh);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  carryPermissions(running, fresh);
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace
}  // namespace telvo::app
