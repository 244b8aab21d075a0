// SPDX-License-Identifier: MIT
// The play and update routes, the sequence's failures up to the Java step,
// the automatic update inside play, and the executable swap.
#include "app/play.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/update.hpp"
#include "core/fs.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "install/neoforge.hpp"
#include "support/build_files.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using namespace std::chrono_literals;

TEST(NewerVer, PartsCompareAsNumbers) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"1.5.2", "1.5.1", true},  {"1.6", "1.5.1", true},     {"1.10", "1.9", true},   {"1.5", "1.5.0", false},
      {"1.5.1", "1.5.1", false}, {"1.5.0", "1.5.1", false},  {"2", "1.99.99", true},  {"1.x", "1.0", false},
      {"x.9", "0.1", true},      {"1.6-rc1", "1.6", false},  {"", "0", false},        {" +2", "1", true},
      {"-1", "0", false},        {"1.99999999999999999999", "1.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(newerVer(c.a, c.b), c.want);
  }
}

TEST(SelfReplace, SwapsStartsAndPutsBackOnFailure) {
  support::Sandbox box{"замена"};
  support::EnvGuard env;
  env.set("ARGV_RECORDER_OUT", pathString(box / "started.txt"));
  const fs::path exe = box / "TELVO.exe", next = box / "data" / "TELVO.new.exe";
  support::writeFile(exe, "old build");
  fs::create_directories(next.parent_path());
  fs::copy_file(support::helperProgram("argv-recorder"), next);
  const std::string newBytes = support::readFile(next);
  // As on a player's machine: the running build may be run, the download
  // arrives as plain data.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(next, fs::perms::owner_read | fs::perms::owner_write);

  // The recorder stays a moment, as a build that comes up does.
  auto r = selfReplaceAt(exe, next, {"--sleep-ms=1000", "--autoplay", "--updated"}, StartWait{30s, 300ms});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(support::readFile(exe), newBytes);
  EXPECT_EQ(support::readFile(box / "TELVO.exe.old"), "old build");
  EXPECT_FALSE(fs::exists(next));
  for (int i = 0; i < 500 && support::readFile(box / "started.txt").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(support::readFile(box / "started.txt"), "[\"--sleep-ms=1000\",\"--autoplay\",\"--updated\"]\n");

  // No new file: the running build gets its name back.
  support::writeFile(box / "TELVO.exe.old", "older");
  r = selfReplaceAt(exe, next, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(support::readFile(exe), newBytes);
  EXPECT_FALSE(fs::exists(box / "TELVO.exe.old"));

  // No running file to move aside: nothing changes.
  support::writeFile(next, "newer");
  r = selfReplaceAt(box / "missing.exe", next, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(support::readFile(next), "newer");
  std::this_thread::sleep_for(1000ms);  // until the recorder has ended
}

// A launcher whose outside world is one fake peer and whose desktop records
// instead of acting.
class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = pathsUnder(pathString(box.root()));
    createFolders(paths);
    ctx.paths = paths;
    ctx.desktop.exit = [this](int code) {
      std::lock_guard lk(mu);
      exits.push_back(code);
    };
    ctx.desktop.replaceSelf = [this](const fs::path& file, const std::vector<std::string>& args) -> Result<void> {
      std::lock_guard lk(mu);
      replaced.emplace_back(support::readFile(file), args);
      if (!replaceError.empty()) return makeError(replaceError);
      return {};
    };
    router = std::make_unique<Router>();
    addPlayRoute(*router, ctx);
    addUpdateRoute(*router, ctx);
    world.route("/adoptium/", [](const FakeRequest&) { return FakeReply::code(500, "down"); });
  }

  Endpoints endpoints() const {
    Endpoints e;
    e.adoptium = world.url("/adoptium");
    e.mojangMeta = world.url("/meta");
    e.mojangResources = world.url("/resources");
    e.neoforgedMaven = world.url("/maven");
    return e;
  }

  void publish(const std::string& version, const std::string& url, const std::string& sha1) {
    json::Json m = {{"minecraft", "1.21.1"},
                    {"neoforge", "21.1.77"},
                    {"java_major", 21},
                    {"launcher", {{"version", version}, {"url", url}, {"sha1", sha1}}}};
    world.serveBody("/pack/manifest.json", m.dump());
  }

  net::ServerResponse post(const std::string& target, const std::string& body) {
    auto req = net::ServerRequest::fromTarget("POST", target);
    req->body = body;
    return router->handle(*req);
  }

  bool exited() {
    std::lock_guard lk(mu);
    return !exits.empty();
  }

  StatusFields waitIdle() {
    for (int i = 0; i < 1000 && shared.status.snapshot().busy; ++i) std::this_thread::sleep_for(10ms);
    return shared.status.snapshot();
  }

  support::LogCapture log;
  support::Sandbox box{"игра"};
  Paths paths;
  FakeServer world;
  SharedState shared;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  Context ctx{paths,
              shared,
              *http,
              endpoints(),
              Desktop{},
              {"TELVO.exe"},
              world.url("/pack/manifest.json"),
              TimeSource{.now = [] { return Clock::now(); }, .sleep = [](Clock::duration) {}},
              realTime(),
              [](std::chrono::milliseconds) {}};
  std::unique_ptr<Router> router;
  std::mutex mu;
  std::vector<int> exits;
  std::vector<std::pair<std::string, std::vector<std::string>>> replaced;
  std::string replaceError;  // what the swap fails with; empty: it works
};

TEST_F(Play, RouteRefusesBadNicknamesAndSecondStarts) {
  struct Case {
    std::string name, body;
    int status;
    std::string reply;
    bool saved;
  };
  const std::string nick = "Ник: 3–16 символов, латиница, цифры и _\n";
  const Case cases[] = {
      {"not JSON", "{nick", 400, nick, false},
      {"not an object", "[1]", 400, nick, false},
      {"wrong type", R"({"nick":"Steve","ram":"lots"})", 400, nick, false},
      {"two letters", R"({"nick":"ab","ram":4096})", 400, nick, false},
      {"blank inside", R"({"nick":"St eve"})", 400, nick, false},
      {"while busy", R"({"nick":"Steve","ram":1000,"autojoin":true,"lite":false})", 409, "уже запускается\n", true},
  };
  ASSERT_TRUE(shared.status.tryBegin());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settingsPath(paths));
    auto r = post("/api/play", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    EXPECT_EQ(fs::exists(settingsPath(paths)), c.saved);
  }
  // Saved before the busy test, with the memory raised to the floor.
  const Settings s = loadSettings(paths);
  EXPECT_EQ(s.Nick, "Steve");
  EXPECT_EQ(s.RAM, 2048);
  EXPECT_EQ(s.Lite, std::optional<bool>(false));
  EXPECT_EQ(world.total(), 0);
}

TEST_F(Play, FailuresBecomeTheStatusErrorAndFreeTheRecord) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string errorStart;
  };
  // Connection trouble on a step that reaches outside: the advice first (the
  // pack server's own, or the VPN for the public services), the library's
  // words in parentheses on the next line.
  const std::string noLink = fmt::format("Нет связи с сервером загрузки игры. {}\n(", install::kVPNAdvice);
  const std::string packDown =
      "Сервер обновлений игры сейчас недоступен. Нажмите «Играть» ещё раз через несколько минут; если это надолго — "
      "сообщите администраторам сервера.\n(";
  const Case cases[] = {
      {"manifest unreachable",
       [&] { world.route("/pack/manifest.json", [](const FakeRequest&) { return FakeReply::code(503); }); },
       "не удалось получить список обновлений"},
      {"manifest connection reset",
       [&] {
         world.route("/pack/manifest.json", [](const FakeRequest&) {
           FakeReply reset = FakeReply::ok("{}");
           reset.resetAfter = 0;
           return reset;
         });
       },
       packDown + "не удалось получить список обновлений: GET " + world.url("/pack/manifest.json") + ": "},
      {"Java download failing", [&] { publish("1.5.1", "", ""); }, "не удалось узнать о Java 21"},
      {"Java service refusing connections", [&] { ctx.endpoints.adoptium = "http://127.0.0.1:9/adoptium"; },
       noLink + "не удалось узнать о Java 21: GET http://127.0.0.1:9/adoptium/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = post("/api/play", R"({"nick":"Steve"})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    const auto st = waitIdle();
    EXPECT_FALSE(st.busy);
    EXPECT_FALSE(st.done);
    EXPECT_TRUE(st.error.starts_with(c.errorStart)) << st.error;
    EXPECT_EQ(st.error.starts_with(noLink) || st.error.starts_with(packDown), st.error.ends_with(")")) << st.error;
    EXPECT_NE(log.text().find("play error: " + st.error), std::string::npos);
  }
  // The manifest of the last play is the current one.
  EXPECT_EQ(shared.manifest().manifest->Minecraft, "1.21.1");
}

TEST_F(Play, AutomaticUpdateOnlyForANewerCheckedBuild) {
  const std::string build = "new launcher bytes";
  world.serveBody("/TELVO.exe", build);
  const std::string url = world.url("/TELVO.exe"), sha = crypto::sha1Hex(build);
  struct Case {
    std::string name, version, url, sha;
    std::vector<std::string> args;
    int downloads;
    bool replaced;
    std::string logged;
  };
  const std::string failed = "автообновление лаунчера не удалось: ";
  const Case cases[] = {
      {"newer", "1.5.2", url, sha, {"TELVO.exe"}, 1, true, ""},
      {"same version", "1.5.1", url, sha, {"TELVO.exe"}, 0, false, ""},
      {"older", "1.4.9", url, sha, {"TELVO.exe"}, 0, false, ""},
      {"no address", "2.0", "", sha, {"TELVO.exe"}, 0, false, ""},
      {"started by an update", "2.0", url, sha, {"TELVO.exe", "--autoplay", "--updated"}, 0, false, ""},
      {"no digest", "2.0", url, "", {"TELVO.exe"}, 0, false,
       failed + "обновление без контрольной суммы — не устанавливаю — играем на текущей версии"},
      {"wrong digest", "2.0", url, std::string(40, 'a'), {"TELVO.exe"}, 4, false, failed + "не удалось скачать TELVO.new.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.reset();
    world.serveBody("/TELVO.exe", build);
    world.route("/adoptium/", [](const FakeRequest&) { return FakeReply::code(500, "down"); });
    publish(c.version, c.url, c.sha);
    replaced.clear();
    exits.clear();
    ctx.args = c.args;
    ASSERT_TRUE(shared.status.tryBegin());
    Settings steve;
    steve.Nick = "Steve";
    runPlay(ctx, steve);
    EXPECT_EQ(world.count("/TELVO.exe"), c.downloads);
    const auto st = shared.status.snapshot();
    if (c.replaced) {
      ASSERT_EQ(replaced.size(), 1u);
      EXPECT_EQ(replaced[0].first, build);
      EXPECT_EQ(replaced[0].second, (std::vector<std::string>{"--autoplay", "--updated"}));
      EXPECT_EQ(exits, std::vector<int>{0});
      EXPECT_EQ(st.stage, "Лаунчер обновлён — перезапускаю и продолжаю запуск игры…");
      EXPECT_EQ(world.total(), 2);  // manifest and build: the new build plays, not this one
      EXPECT_TRUE(st.busy);
      shared.status.update([](StatusFields& f) { f.busy = false; });
    } else {
      EXPECT_TRUE(replaced.empty());
      EXPECT_TRUE(exits.empty());
      EXPECT_TRUE(st.error.starts_with("не удалось узнать о Java 21")) << st.error;  // went on
    }
    if (!c.logged.empty()) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
}

// A new build that did not come up has been put back by the swap: the page
// says so for a moment, and the play goes on with this build.
TEST_F(Play, AnUpdateThatWasPutBackIsShownAndThePlayGoesOn) {
  const std::string build = "new launcher bytes";
  world.serveBody("/TELVO.exe", build);
  publish("1.5.2", world.url("/TELVO.exe"), crypto::sha1Hex(build));
  replaceError = std::string(kNewBuildFailed) + " (завершилась сразу, код 1), поэтому лаунчер вернул прежнюю версию";
  std::vector<std::string> shownDuringPauses;
  ctx.time.sleep = [&](Clock::duration) { shownDuringPauses.push_back(shared.status.snapshot().stage); };
  ASSERT_TRUE(shared.status.tryBegin());
  Settings steve;
  steve.Nick = "Steve";
  runPlay(ctx, steve);
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(shownDuringPauses, std::vector<std::string>{replaceError});
  EXPECT_NE(log.text().find("автообновление лаунчера не удалось: " + replaceError + " — играем на текущей версии"),
            std::string::npos)
      << log.text();
  const auto st = shared.status.snapshot();
  EXPECT_TRUE(st.error.starts_with("не удалось узнать о Java 21")) << st.error;  // went on
}

TEST_F(Play, UpdateRoute) {
  const std::string build = "new launcher bytes";
  const std::string sha = crypto::sha1Hex(build);
  struct Case {
    std::string name;
    bool manifest;
    std::string url, sha;
    bool busy;
    int status;
    std::string reply;
    std::string error;  // the status error afterwards
    bool replaced;
  };
  const std::string none = "нет обновления\n";
  const Case cases[] = {
      {"no manifest", false, "", "", false, 400, none, "", false},
      {"no address", true, "", sha, false, 400, none, "", false},
      {"busy", true, "/TELVO.exe", sha, true, 400, none, "", false},
      {"no digest", true, "/TELVO.exe", "", false, 400, "обновление без контрольной суммы — не устанавливаю\n",
       "обновление без контрольной суммы — не устанавливаю", false},
      {"download fails", true, "/gone.exe", sha, false, 200, "", "не удалось скачать TELVO.new.exe: HTTP 404", false},
      {"installs an older build too", true, "/TELVO.exe", sha, false, 200, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.reset();
    world.serveBody("/TELVO.exe", build);
    replaced.clear();
    exits.clear();
    shared.status.update([](StatusFields& f) { f = {}; });
    if (c.manifest) {
      auto m = std::make_shared<pack::Manifest>();
      m->Launcher = {"1.0", c.url.empty() ? "" : world.url(c.url), c.sha};
      shared.setManifest(m);
    }
    if (c.busy) {
      ASSERT_TRUE(shared.status.tryBegin());
    }
    auto r = post("/api/update", "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    StatusFields st = shared.status.snapshot();
    for (int i = 0; i < 500 && r.status == 200 && st.busy && st.stage != "Перезапуск лаунчера…"; ++i) {
      std::this_thread::sleep_for(10ms);
      st = shared.status.snapshot();
    }
    for (int i = 0; i < 500 && c.replaced && !exited(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(st.error, c.error);
    std::lock_guard lk(mu);
    EXPECT_EQ(replaced.size(), c.replaced ? 1u : 0u);
    if (c.replaced) {
      EXPECT_EQ(replaced[0].second, std::vector<std::string>{});
      EXPECT_EQ(exits, std::vector<int>{0});
      EXPECT_EQ(st.stage, "Перезапуск лаунчера…");
    }
    if (c.busy) shared.status.update([](StatusFields& f) { f.busy = false; });
  }
}

TEST_F(Play, AutoplayNeedsAValidNickAndAnIdleLauncher) {
  struct Case {
    std::string name, stored;
    bool busy;
    bool plays;
  };
  const Case cases[] = {
      {"no settings", "", false, false},
      {"bad nickname", R"({"nick":"a b"})", false, false},
      {"busy", R"({"nick":"Steve"})", true, false},
      {"plays", R"({"nick":"Steve"})", false, true},
  };
  publish("1.5.1", "", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.reset();
    publish("1.5.1", "", "");
    world.route("/adoptium/", [](const FakeRequest&) { return FakeReply::code(500, "down"); });
    fs::remove(settingsPath(paths));
    if (!c.stored.empty()) support::writeFile(settingsPath(paths), c.stored);
    shared.status.update([&](StatusFields& f) {
      f = {};
      f.busy = c.busy;
    });
    autoplay(ctx);
    EXPECT_EQ(world.count("/pack/manifest.json"), c.plays ? 1 : 0);
    EXPECT_EQ(shared.status.snapshot().error.empty(), !c.plays);
  }
}

}  // namespace
}  // namespace telvo::app
