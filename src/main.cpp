// SPDX-License-Identifier: MIT
// Entry point: the start-up sequence, then serving the page until the process
// is ended by one of its owners (quit route, watchdog, game end, self-update).
#include <chrono>

#include "app/companion_routes.hpp"
#include "app/context.hpp"
#include "app/play.hpp"
#include "app/routes.hpp"
#include "app/settings.hpp"
#include "app/state_doc.hpp"
#include "app/update.hpp"
#include "app/watchdog.hpp"
#include "app/window.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "net/http_server.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

using namespace telvo;

int main(int argc, char** argv) {
  platform::loadLibrariesFromSystemOnly();
  const auto args = platform::commandLineArgs(argc, argv);
  static app::SharedState shared;  // the page counts as seen at start

  const Paths paths = app::computePaths();
  createFolders(paths);
  const bool logOpened = openLog(paths.data / "launcher.log");
  telvo::logf("TELVO launcher {}, data {}, manifest {}", kVersion, pathString(paths.data),
              quoteText(pack::manifestURL()));
  if (!logOpened) logLine("launcher.log cannot be opened: logging to standard error");

  std::error_code ec;
  std::filesystem::remove(paths.data / "TELVO.new.exe", ec);

  auto listener = net::HttpServer::listen("127.0.0.1", 0);
  if (!listener) {
    logLine(listener.error().message);
    platform::exitProcess(1);
  }
  auto& server = *listener.value();
  net::ClientConfig httpConfig;
  httpConfig.alarms = server.alarms();
  static auto http = net::makeHttpClient(httpConfig);

  static app::Context ctx{paths, shared, *http, Endpoints{}, app::realDesktop(), args};
  ctx.heartbeatTime = heartbeatTime();
  // Started by an update, this build has come up now: the previous one may
  // end instead of putting itself back. Until then nothing here plays, and
  // the previous build is kept.
  app::confirmStart();
  if (app::hasArg(args, "--autoplay")) (void)startTask("autoplay", [] { app::autoplay(ctx); });

  const std::string pageURL = "http://" + server.address() + "/";
  telvo::logf("listening on {}", pageURL);
  // Only the window and the terminal of a twin learn the key (the address's
  // fragment); the log never does.
  const std::string key = app::makeLaunchKey();
  platform::announcePage(pageURL + "#key=" + key);

  app::Router router;
  app::addShellRoutes(router, ctx);
  app::addSettingsRoute(router, ctx);
  app::addStateRoute(router, ctx);
  app::addPlayRoute(router, ctx);
  app::addUpdateRoute(router, ctx);
  app::addCompanionRoutes(router, ctx);

  // Start-up's work runs on the server's pool, as the page's requests do:
  // each thread costs the player memory (under Wine about a megabyte), and
  // a pool thread serves the page once its work is done.
  // The manifest first, for the page.
  server.post([paths] {
    auto m = pack::fetchManifest(*http, pack::buildTrust(paths.data));
    if (m) {
      shared.setManifest(std::move(m).value());
    } else {
      shared.setManifestError(m.error().message);
      logLine(m.error().message);
    }
  });
  // Without a window the page can still be opened by hand; the log has the
  // address. The first browser starts before serving (its page cannot come
  // sooner than the server answers); what follows its wait is posted.
  app::openWindow(pageURL + "#key=" + key, ctx.paths, shared, app::realWindowSeams(),
                  [&server](Clock::duration delay, std::function<void()> work) {
                    server.post(std::move(work), std::chrono::ceil<std::chrono::milliseconds>(delay));
                  });
  // A self-update leaves the previous build beside the new one; it can only
  // be removed once that process has surely gone. Partial files of killed
  // launchers are removed with it: never those of a second launcher still
  // working on this folder.
  server.post(
      [paths] {
        app::cleanupOld();
        pack::removeStaleParts(paths);
      },
      std::chrono::seconds(3));
  // The watchdog counts the page's silence from its last poll.
  server.every(std::chrono::duration_cast<std::chrono::milliseconds>(app::kWatchdogTick),
               [exit = ctx.desktop.exit] { app::watchdogLook(shared, Clock::now(), exit); });
  server.onCrowded([] { shared.noteCrowded(); });

  auto served = server.serve([&router](const net::ServerRequest& req) { return router.handle(req); },
                             app::guardLoopback(server.port(), key));
  if (!served) logLine(served.error().message);
  platform::exitProcess(0);
}
