// SPDX-License-Identifier: MIT
#include "app/window.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fakes/fake_time.hpp"
#include "support/log_capture.hpp"

namespace telvo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeTime;

const std::string kPage = "http://127.0.0.1:40123/";

TEST(Window, BrowserArguments) {
  const auto profile = u8path("C:/Users/Иван/AppData/Roaming/.telvo") / "ui-profile";
  EXPECT_EQ(browserArgs(kPage, profile),
            (std::vector<std::string>{
                "--app=http://127.0.0.1:40123/",
                "--window-size=1180,760",
                "--user-data-dir=" + pathString(profile),
                "--no-first-run",
                "--no-default-browser-check",
                "--disable-extensions",
                "--disable-sync",
                "--disable-features=Translate",
            }));
}

// How a fake browser behaves once started.
enum class Behaviour { ShowsPage, ShowsPageJustInTime, ShowsPageLate, NeverShows, CannotStart };

struct Run {
  std::vector<std::string> started;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> opened;
  std::string log;
  Clock::duration took{};
};

Run runWith(const std::vector<std::pair<std::string, Behaviour>>& browsers) {
  support::LogCapture log;
  FakeTime time;
  SharedState shared;
  shared.touchContact(time.start());
  const Paths paths{u8path("data"), u8path("data/game"), u8path("data/cache")};
  Run run;
  std::optional<Clock::time_point> pollAt;  // when the page of the running browser polls
  time.onSleep = [&](Clock::time_point now) {
    if (pollAt && now >= *pollAt) {
      shared.touchContact(*pollAt);
      pollAt.reset();
    }
  };
  WindowSeams seams{
      .candidates =
          [&] {
            std::vector<fs::path> out;
            for (const auto& b : browsers) out.push_back(u8path(b.first));
            return out;
          },
      .start = [&](const fs::path& browser, const std::vector<std::string>& args) -> Result<void> {
        const auto name = pathString(browser);
        run.started.push_back(name);
        run.args.push_back(args);
        for (const auto& [n, how] : browsers) {
          if (n != name) continue;
          switch (how) {
            case Behaviour::CannotStart: return makeError("exec: \"" + name + "\": file does not exist");
            // One page at a time: a poll already on its way stays.
            case Behaviour::ShowsPage:
              if (!pollAt) pollAt = time.now() + 1500ms;
              break;
            case Behaviour::ShowsPageJustInTime:
              if (!pollAt) pollAt = time.now() + 11900ms;
              break;
            case Behaviour::ShowsPageLate:
              if (!pollAt) pollAt = time.now() + 13s;
              break;
            case Behaviour::NeverShows: break;
          }
        }
        return {};
      },
      .openUrl = [&](const std::string& u) { run.opened.push_back(u); },
      .time = time.source(),
  };
  // Work posted for later runs in time order on the fake clock; the page's
  // poll lands as the clock passes it.
  std::multimap<Clock::time_point, std::function<void()>> later;
  openWindow(kPage, paths, shared, seams,
             [&](Clock::duration delay, std::function<void()> work) { later.emplace(time.now() + delay, work); });
  while (!later.empty()) {
    auto next = later.extract(later.begin());
    time.sleep(next.key() - time.now());
    next.mapped()();
  }
  run.took = time.elapsed();
  run.log = log.text();
  return run;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Window, FirstBrowserThatShowsThePageWins) {
  // A page that comes just before the limit counts: the look is taken at it.
  for (auto how : {Behaviour::ShowsPage, Behaviour::ShowsPageJustInTime}) {
    auto run = runWith({{"/opt/edge", how}, {"/opt/chrome", Behaviour::ShowsPage}});
    EXPECT_EQ(run.started, std::vector<std::string>{"/opt/edge"});
    EXPECT_EQ(run.args.at(0), browserArgs(kPage, u8path("data") / "ui-profile"));
    EXPECT_TRUE(run.opened.empty());
    EXPECT_EQ(count(run.log, " окно: /opt/edge\n"), 1u) << run.log;
    EXPECT_EQ(count(run.log, "не открыл интерфейс"), 0u) << run.log;
  }
}

TEST(Window, SilentBrowserIsPassedOverAfter12Seconds) {
  auto run = runWith({{"/opt/edge", Behaviour::NeverShows},
                      {"/opt/yandex", Behaviour::CannotStart},
                      {"/opt/chrome", Behaviour::ShowsPageLate},
                      {"/opt/brave", Behaviour::ShowsPage},
                      {"/opt/vivaldi", Behaviour::ShowsPage}});
  // Chrome's page comes 13 s after its start (at 25 s): too late for Chrome,
  // looked at 24 s, but it counts for Brave, started right then.
  EXPECT_EQ(run.started, (std::vector<std::string>{"/opt/edge", "/opt/yandex", "/opt/chrome", "/opt/brave"}));
  EXPECT_NE(run.log.find("окно: /opt/edge не открыл интерфейс, пробую следующий\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("окно: /opt/yandex не запустился: exec: \"/opt/yandex\": file does not exist\n"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("окно: /opt/chrome не открыл интерфейс, пробую следующий\n"), std::string::npos) << run.log;
  EXPECT_EQ(count(run.log, " окно: /opt/brave\n"), 1u) << run.log;
  EXPECT_TRUE(run.opened.empty());
  // Three browsers given 12 s each; Yandex took none.
  EXPECT_EQ(run.took, 36s);
}

TEST(Window, DefaultBrowserWhenNoneShowsThePage) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Behaviour>> browsers;
  };
  std::vector<Case> cases = {
      {"no candidates", {}},
      {"none starts", {{"/opt/edge", Behaviour::CannotStart}}},
      {"none shows the page", {{"/opt/edge", Behaviour::NeverShows}, {"/opt/opera", Behaviour::NeverShows}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = runWith(c.browsers);
    EXPECT_EQ(run.opened, std::vector<std::string>{kPage});
    EXPECT_EQ(count(run.log, "окно: браузеров на Chromium нет — открываю в браузере по умолчанию\n"), 1u)
        << run.log;
    EXPECT_EQ(run.started.size(), c.browsers.size());
  }
}

}  // namespace
}  // namespace telvo::app
