// SPDX-License-Identifier: MIT
#include "app/window.hpp"

#include <memory>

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

namespace {

struct Opening {
  std::string pageURL;
  std::vector<std::string> args;
  std::vector<std::filesystem::path> browsers;
  const SharedState& shared;
  WindowSeams seams;
  RunLater later;
};

void tryFrom(const std::shared_ptr<const Opening>& o, size_t first) {
  for (size_t i = first; i < o->browsers.size(); ++i) {
    std::string shown = pathString(o->browsers[i]);
    const auto started = o->seams.time.now();
    if (auto r = o->seams.start(o->browsers[i], o->args); !r) {
      logf("окно: {} не запустился: {}", shown, r.error().message);
      continue;
    }
    o->later(kPageContactLimit, [o, i, started, shown = std::move(shown)] {
      if (o->shared.lastContact() > started) {
        logf("окно: {}", shown);
        return;
      }
      // Left running: it may still be starting, and closing a browser the
      // player may be using is not the launcher's business.
      logf("окно: {} не открыл интерфейс, пробую следующий", shown);
      tryFrom(o, i + 1);
    });
    return;
  }
  logLine("окно: браузеров на Chromium нет — открываю в браузере по умолчанию");
  o->seams.openUrl(o->pageURL);
}

}  // namespace

void openWindow(const std::string& pageURL, const Paths& paths, const SharedState& shared, const WindowSeams& seams,
                const RunLater& later) {
  auto o = std::make_shared<const Opening>(Opening{
      .pageURL = pageURL,
      .args = browserArgs(pageURL, paths.data / "ui-profile"),
      .browsers = seams.candidates(),
      .shared = shared,
      .seams = seams,
      .later = later,
  });
  tryFrom(o, 0);
}

}  // namespace telvo::app
