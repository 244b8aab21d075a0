// SPDX-License-Identifier: MIT
#include "app/play.hpp"

#include <fmt/format.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "app/companion_routes.hpp"
#include "app/hardware.hpp"
#include "app/update.hpp"
#include "companion/hub.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "install/java.hpp"
#include "install/neoforge.hpp"
#include "install/vanilla.hpp"
#include "launch/launch.hpp"
#include "pack/lite.hpp"
#include "pack/sync.hpp"

namespace telvo::app {

namespace {

// A step's failure, logged where it happened so that launcher.log tells the
// whole play; the error itself goes up unchanged.
template <class T>
Result<T> logged(std::string_view step, Result<T> r) {
  if (!r) logf("play: {} failed: {}", step, r.error().message);
  return r;
}

// A step that reaches outside: connection trouble reads as advice that fits
// the server that failed, first, and the library's own words after it, so
// that no player is left with a bare English reason. The pack server is the
// operators' own (wait, or tell them); the game maker's, Adoptium's and
// NeoForged's hosts are the ones a provider may block (a VPN helps).
template <class T>
Result<T> packServer(std::string_view step, Result<T> r) {
  if (!r) r = pack::packServerNetErr(r.error());
  return logged(step, std::move(r));
}
template <class T>
Result<T> publicHost(std::string_view step, Result<T> r) {
  if (!r) r = install::friendlyNetErr(r.error());
  return logged(step, std::move(r));
}

// The automatic update inside play. True when the new build has been
// started and this process is on its way out.
bool updateFirst(const Context& ctx, const pack::Manifest& m) {
  const auto& build = m.Launcher;
  if (build.URL.empty() || !newerVer(build.Version, kVersion) || hasArg(ctx.args, "--updated")) return false;
  logf("play: launcher {} is published, updating from {}", build.Version, kVersion);
  auto r = installUpdate(ctx, build, "Обновляю лаунчер до " + build.Version, {"--autoplay", "--updated"});
  if (!r) {
    logf("автообновление лаунчера не удалось: {} — играем на текущей версии", r.error().message);
    // The player saw the update begin: a new build that did not come up and
    // was put back is said on the page before the play goes on.
    if (r.error().message.starts_with(kNewBuildFailed)) {
      ctx.shared.status.set(r.error().message, 0);
      ctx.time.sleep(std::chrono::seconds(5));
    }
    return false;
  }
  ctx.shared.status.set("Лаунчер обновлён — перезапускаю и продолжаю запуск игры…", 1);
  ctx.time.sleep(std::chrono::milliseconds(1500));
  ctx.desktop.exit(0);
  return true;
}

}  // namespace

pack::ManifestTrust trustOf(const Context& ctx) {
  return pack::buildTrust(ctx.paths.data, ctx.packKey, ctx.packNextKey);
}

Result<void> play(const Context& ctx, const Settings& settings) {
  Status& status = ctx.shared.status;
  logf("play: {} with {} MiB", settings.Nick, settings.RAM);
  status.set("Получаю обновления", 0);
  auto fetched = packServer("manifest", pack::fetchManifestFrom(ctx.http, ctx.manifestURL, trustOf(ctx)));
  if (!fetched) return fetched.error();
  const std::shared_ptr<const pack::Manifest> manifest = *fetched;
  ctx.shared.setManifest(manifest);
  const pack::Manifest& m = *manifest;

  if (updateFirst(ctx, m)) return {};

  pack::Downloader downloader(ctx.http, ctx.retryPause);
  logf("play: java {}", m.JavaMajor);
  auto java = publicHost("java", install::ensureJava(downloader, ctx.endpoints, ctx.paths.data, m.JavaMajor, status));
  if (!java) return java.error();

  logf("play: minecraft {}", m.Minecraft);
  install::VanillaEnv vanilla{downloader, ctx.http, ctx.endpoints, ctx.paths.game};
  if (auto r = publicHost("minecraft", install::ensureVanilla(vanilla, m.Minecraft, status)); !r) return r.error();

  const bool lite = liteOn(settings);
  logf("play: neoforge {}", m.NeoForge);
  install::NeoForgeEnv neoforge{downloader, ctx.endpoints, ctx.paths.game, ctx.paths.data,
                                install::mirrorBase(ctx.manifestURL)};
  // While the installer runs the link is idle: the pack's files come
  // meanwhile, each checked as it lands, and the pack step finds them in
  // place. Nothing runs early, and the pack step still reports its own
  // failures.
  struct Ahead {
    std::atomic<bool> stop{false};
    std::thread thread;
    void end() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
    ~Ahead() { end(); }
  } ahead;
  neoforge.whileInstalling = [&] {
    try {
      ahead.thread = std::thread([&] { pack::prefetchPack(downloader, ctx.paths, m, lite, ahead.stop); });
    } catch (const std::system_error&) {
      // No thread: the pack step fetches it all.
    }
  };
  auto loader = logged("neoforge", install::ensureNeoForge(neoforge, m, *java, status));
  // The files still under way belong to the pack's step: on a slow link they
  // take a while, and the installer is done.
  if (loader) status.set(std::string(pack::kCheckingPack), 0);
  ahead.end();
  if (!loader) return loader.error();

  logf("play: pack {} ({} files, lite {})", m.PackVersion, m.Files.size(), lite);
  if (auto r = packServer("pack", pack::syncPack(downloader, ctx.paths, m, status, lite)); !r) return r;
  pack::ensureDefaults(ctx.paths, m);
  pack::applyLite(ctx.paths, lite);

  status.set("Проверяю вход на сервер…", 1);
  const companion::Hub hub = hubOf(ctx);
  if (auto answer = hub.hubSession(settings.Nick); !answer.proceed) {
    logf("play: the hub refused the session: {}", answer.reason);
    return makeError(answer.reason);
  }

  status.set("Запускаю игру…", 1);
  // Everything that marks the game as running happens before its end can be
  // noticed: a game that dies at once must not find its crash message
  // overwritten by "starting" and a heartbeat running for nobody.
  auto started = [&ctx, hub, nick = settings.Nick] {
    ctx.shared.gameRunning.exchange(true);
    if (!startTask("heartbeat", [&ctx, hub, nick] {
          companion::sessionHeartbeat(hub, nick, ctx.shared.gameRunning, ctx.heartbeatTime);
        }))
      logLine("play: the session will not be repeated while the game runs");
    ctx.shared.status.set(std::string(kGameStarting), 1);
    ctx.shared.status.update([](StatusFields& f) { f.done = true; });
  };
  launch::LaunchEnv env{.paths = ctx.paths,
                        .status = status,
                        .gameStarted = started,
                        .gameEnded = [&shared = ctx.shared] { shared.gameRunning.exchange(false); },
                        .exit = ctx.desktop.exit};
  return logged("launch", launch::launch(env, m, *java, *loader, settings.Nick, settings.RAM, settings.AutoJoin));
}

void runPlay(const Context& ctx, const Settings& settings) {
  Result<void> r = makeError("");
  try {
    r = play(ctx, settings);
  } catch (...) {
    // A library surprise must not leave the record busy for ever.
    logCurrentException("play");
    r = makeError("внутренняя ошибка лаунчера, подробности в launcher.log");
  }
  if (r) return;
  ctx.shared.status.update([&](StatusFields& f) {
    f.busy = false;
    f.error = r.error().message;
  });
  logf("play error: {}", r.error().message);
}

void addPlayRoute(Router& router, const Context& ctx) {
  router.add("/api/play", [&ctx](const net::ServerRequest& req) {
    const auto refuse = net::ServerResponse::text(400, std::string(kNickMessage));
    auto doc = json::parse(req.body);
    if (!doc) return refuse;
    Settings s{.Nick = "", .RAM = 0, .AutoJoin = false, .Lite = std::nullopt};
    json::Reader r("settings");
    decodeSettings(*doc, s, r);
    if (r.error() || !nickValid(s.Nick)) return refuse;
    if (s.RAM < kMinRAM) s.RAM = kMinRAM;
    saveSettings(ctx.paths, s);
    if (!ctx.shared.status.tryBegin()) return net::ServerResponse::text(409, std::string(kAlreadyRunning));
    if (!startTask("play", [&ctx, s] { runPlay(ctx, s); })) {
      ctx.shared.status.update([](StatusFields& f) {
        f.busy = false;
        f.error = "не удалось начать запуск игры";
      });
      return net::ServerResponse::text(500, "не удалось начать запуск игры");
    }
    net::ServerResponse ok;
    ok.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    ok.body = "ok";
    return ok;
  });
}

void autoplay(const Context& ctx) {
  ctx.time.sleep(std::chrono::seconds(2));
  const Settings s = loadSettings(ctx.paths);
  if (!nickValid(s.Nick) || !ctx.shared.status.tryBegin()) return;
  logLine("autoplay: starting the play");
  runPlay(ctx, s);
}

}  // namespace telvo::app
