// SPDX-License-Identifier: MIT
// Connection trouble at each step of a play (and the update route) gives
// advice that fits the server that failed: the pack server is the
// operators' own, so the player is told to wait and to tell them; the game
// maker's, Adoptium's and NeoForged's hosts are the ones a provider may
// block, so the player is told about a VPN. Against a fake world over the
// platform's HTTP client (curl here, WinHTTP under Wine); nothing runs Java.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "app/play.hpp"
#include "app/update.hpp"
#include "core/fs.hpp"
#include "fakes/fake_world.hpp"
#include "install/neoforge.hpp"
#include "platform/java_names.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using json::Json;
using namespace std::chrono_literals;

const std::string kRefused = "http://127.0.0.1:9";
const std::string kPackAdvice =
    "Сервер обновлений игры сейчас недоступен. Нажмите «Играть» ещё раз через несколько минут; если это надолго — "
    "сообщите администраторам сервера.\n(";
const std::string kVPN = fmt::format("Нет связи с сервером загрузки игры. {}\n(", install::kVPNAdvice);
// Any key will do: the signature never arrives.
const std::string kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEm6PkBeM/3poqvi+JO4ebqu+wYslZXKr+15trAAYuT/o+EJhQnQPl1PVKtGDwF5GWtgscKcPByfdlu7xxa4y9TQ==";

// One launcher and its world, as at a player's first press.
struct Trial {
  support::Sandbox box{"совет"};
  Paths paths = pathsUnder(pathString(box.root()));
  fakes::FakeWorld world{
      {.runtime = {{"bin/" + std::string(platform::javaExecutable(false)), "never run"}}, .gameJar = "", .installerClass = ""}};
  SharedState shared;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  Context ctx{paths, shared, *http, world.endpoints(), Desktop{}, {"telvo"}, world.manifestURL(),
              TimeSource{.now = [] { return Clock::now(); }, .sleep = [](Clock::duration) {}},
              realTime(), [](std::chrono::milliseconds) {}};
  Router router;

  Trial() {
    createFolders(paths);
    ctx.desktop.exit = [](int) {};
    addPlayRoute(router, ctx);
    addUpdateRoute(router, ctx);
  }

  // NeoForge as a finished installation leaves it, so that the play gets
  // past it without running Java.
  void loaderInstalled() {
    const std::string v(fakes::FakeWorld::kNeoForge), id = world.loaderId();
    support::writeFile(paths.game / "versions" / id / (id + ".json"),
                       Json{{"id", id}, {"inheritsFrom", fakes::FakeWorld::kMinecraft}}.dump());
    const std::string client = fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-client.jar", v);
    for (const std::string& jar : {client, world.universalPath()})
      support::writeFile(paths.game / "libraries" / u8path(jar), std::string(2048, 'j'));
    support::writeFile(paths.game / "versions" / id / "telvo-installed.json",
                       Json{{"loader_jar", world.universalPath()},
                            {"minecraft", fakes::FakeWorld::kMinecraft},
                            {"neoforge", v}}
                           .dump());
  }

  std::string post(const std::string& route, const std::string& body) {
    auto req = net::ServerRequest::fromTarget("POST", route);
    req->body = body;
    const auto reply = router.handle(*req);
    EXPECT_EQ(reply.status, 200) << reply.body;
    for (int i = 0; i < 3000 && shared.status.snapshot().busy; ++i) std::this_thread::sleep_for(10ms);
    return shared.status.snapshot().error;
  }
};

TEST(Advice, ConnectionTroubleAtEachStepFitsTheServerThatFailed) {
  struct Case {
    std::string name;
    std::function<void(Trial&)> arrange;
    std::string route;   // /api/play or /api/update
    std::string advice;  // what the message starts with
    std::string inner;   // what the technical line starts with
  };
  const std::vector<Case> cases = {
      {"manifest", [](Trial& t) { t.ctx.manifestURL = kRefused + "/pack/manifest.json"; }, "/api/play", kPackAdvice,
       "не удалось получить список обновлений"},
      {"signature",
       [](Trial& t) {
         t.ctx.packKey = kKey;
         t.world.signManifest([](const std::string&) { return std::string(64, 's'); }, 1);
         t.world.pack.route("/pack/manifest.json.sig", [](const FakeRequest&) {
           FakeReply reset = FakeReply::ok(std::string(64, 's'));
           reset.resetAfter = 0;
           return reset;
         });
       },
       "/api/play", kPackAdvice, "не удалось получить подпись списка обновлений"},
      {"Java", [](Trial& t) { t.ctx.endpoints.adoptium = kRefused + "/adoptium"; }, "/api/play", kVPN,
       "не удалось узнать о Java 21"},
      {"the game", [](Trial& t) { t.ctx.endpoints.mojangMeta = kRefused + "/meta"; }, "/api/play", kVPN, ""},
      {"NeoForge", [](Trial& t) { t.ctx.endpoints.neoforgedMaven = kRefused + "/maven"; }, "/api/play", kVPN,
       "не удалось узнать контрольную сумму установщика NeoForge"},
      {"pack files",
       [](Trial& t) {
         t.loaderInstalled();
         Json m = Json::parse(t.world.manifestJSON());
         m["files"][0]["url"] = kRefused + "/pack/files/mods/telvo-core.jar";
         t.world.breakManifest(m.dump());
       },
       "/api/play", kPackAdvice, ""},
      {"launcher update",
       [](Trial& t) {
         t.world.publishLauncher("9.9.9", kRefused + "/TELVO.exe", std::string(40, 'a'));
         auto m = pack::fetchManifestFrom(t.ctx.http, t.ctx.manifestURL, trustOf(t.ctx));
         ASSERT_TRUE(m) << m.error().message;
         t.shared.setManifest(*m);
       },
       "/api/update", kPackAdvice, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::LogCapture log;
    Trial t;
    c.arrange(t);
    // The update route starts from the manifest it already has; a play
    // that reaches the launcher's build would update first.
    const std::string error = t.post(c.route, c.route == "/api/play" ? R"({"nick":"Steve"})" : "");
    EXPECT_TRUE(error.starts_with(c.advice + c.inner)) << error;
    EXPECT_TRUE(error.ends_with(")")) << error;
  }
}

}  // namespace
}  // namespace telvo::app
