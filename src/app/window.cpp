// SPDX-License-Identifier: MIT
#include "app/window.hpp"

#include "app/watchdog.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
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
        // The browser may outlive the launcher: it is let go at once, and no
        // thread waits for its end (where the system needs one, letting go
        // of a child reaps it in the background).
        auto child = platform::spawn(pathString(browser), args);
        if (!child) return child.error();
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

}  // namespace telvo::app
