// SPDX-License-Identifier: MIT
#include "app/window.hpp"

#include <memory>

#include "app/watchdog.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "platform/browsers.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace telvo::app {

std::vector<std::string> browserArgs(const std::string& pageURL, const std::filesystem::path& profileDir) {
  return {
      "--app=" + pageURL,
      "--window-size=1180,760",
      "--user-data-dir=" + pathString(profileDir),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-features=Translate",
  };
}

WindowSeams realWindowSeams() {
  return WindowSeams{
      .candidates = [] { return platform::browserCandidates(); },
      .start =
          [](const std::filesystem::path& browser, const std::vector<std::string>& args) -> Result<void> {
        auto child = platform::spawn(pathString(browser), args);
        if (!child) return child.error();
        // The browser outlives the launcher; this task only collects its end
        // (without it, the child is let go unwaited).
        (void)startTask("browser", [c = std::make_shared<platform::Child>(std::move(child).value())] {
          (void)c->wait();
        });
        return {};
      },
      // The address holds the launch key: a failure is logged without it.
      .openUrl =
          [](const std::string& url) {
            if (auto r = platform::openUrl(url); !r) logf("окно: браузер по умолчанию не открылся: {}", r.error().message);
          },
      .time = realTime(),
  };
}

void runWindow(const std::string& pageURL, const Paths& paths, const SharedState& shared, const WindowSeams& seams) {
  const auto args = browserArgs(pageURL, paths.data / "ui-profile");
  for (const auto& browser : seams.candidates()) {
    const std::string shown = pathString(browser);
    const auto started = seams.time.now();
    if (auto r = seams.start(browser, args); !r) {
      logf("окно: {} не запустился: {}", shown, r.error().message);
      continue;
    }
    if (uiAlive(shared, started, kPageContactLimit, seams.time)) {
      logf("окно: {}", shown);
      return;
    }
    // Left running: it may still be starting, and closing a browser the
    // player may be using is not the launcher's business.
    logf("окно: {} не открыл интерфейс, пробую следующий", shown);
  }
  logLine("окно: браузеров на Chromium нет — открываю в браузере по умолчанию");
  seams.openUrl(pageURL);
}

void openWindowAndWatch(const Context& ctx, const std::string& pageURL) {
  // Without the window task the page can still be opened by hand; the log
  // has the address. The watchdog counts the page's silence from its last
  // poll, so it loses nothing by starting after the window.
  (void)startTask("window", [&shared = ctx.shared, paths = ctx.paths, seams = realWindowSeams(), pageURL,
                             exit = ctx.desktop.exit] {
    runWindow(pageURL, paths, shared, seams);
    watchdog(shared, realTime(), exit);
  });
}

}  // namespace telvo::app
