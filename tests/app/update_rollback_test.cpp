// SPDX-License-Identifier: MIT
// A new build that does not come up after the swap: the previous build takes
// its name back and the running launcher goes on. The "new builds" here are
// the argument recorder, which can end at once, sleep, or carry the mark of a
// build that confirms its start.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/update.hpp"
#include "core/fs.hpp"
#include "support/build_files.hpp"
#include "support/env_guard.hpp"
#include "support/sandbox.hpp"

namespace telvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a build that confirms its start carries (the recorder does not).
constexpr std::string_view kConfirmingBuildMark = "@@TELVO_CONFIRMS_ITS_START@@";

TEST(UpdateRollback, TheNewBuildMustComeUp) {
  support::Sandbox box{"откат"}, out{"откат-запуски"};
  support::EnvGuard env;
  env.set("ARGV_RECORDER_OUT", pathString(out / "started.txt"));
  const std::string recorder = support::readFile(support::helperProgram("argv-recorder"));
  const std::string confirming = recorder + std::string(kConfirmingBuildMark);
  const std::string previous = "the previous build";
  struct Case {
    const char* name;
    std::string build;
    std::vector<std::string> args;
    bool confirm;        // a stand-in for the new process confirms once it runs
    std::string reason;  // in the message; empty: the update stands
    // How long a build that does not confirm is watched for an early end.
    std::chrono::milliseconds early = StartWait{}.early;
  };
  const Case cases[] = {
      // Its end is waited for as long as it takes: a loaded machine (the
      // sanitizer build beside the other tests) has taken more than the
      // launcher's 2 s to start and end the recorder.
      {"ends at once", recorder, {"--exit-3"}, false, "завершилась сразу, код 3", 60s},
      {"cannot be run", "not a program at all", {}, false, "("},
      {"never confirms its start", confirming, {"--sleep-ms=60000"}, false, "не ответила за 2 с"},
      {"confirms its start", confirming, {"--sleep-ms=2500"}, true, ""},
      {"a build from before that keeps running", recorder, {"--sleep-ms=3500"}, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder each: a build that was kept running holds its file.
    const fs::path dir = box / ("case " + std::to_string(++n));
    const fs::path exe = dir / "TELVO.exe", next = dir / "TELVO.new.exe";
    fs::create_directories(dir);
    support::writeFile(exe, previous);
    fs::permissions(exe, fs::perms::owner_all);
    support::writeFile(next, c.build);
    std::atomic<bool> stop{false};
    std::thread newProcess([&] {
      fs::path pending = exe;
      pending += ".update-pending";
      while (c.confirm && !stop) {
        std::error_code ec;
        if (fs::remove(pending, ec)) break;
        std::this_thread::sleep_for(20ms);
      }
    });
    auto r = selfReplaceAt(exe, next, c.args, StartWait{2s, c.early});
    stop = true;
    newProcess.join();
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(support::readFile(exe), c.build);
      EXPECT_EQ(support::filesUnder(dir), (std::set<std::string>{"TELVO.exe", "TELVO.exe.old"}));
      continue;
    }
    ASSERT_FALSE(r);
    const std::string& message = r.error().message;
    EXPECT_TRUE(message.starts_with(std::string(kNewBuildFailed) + " (")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find("вернул прежнюю версию"), std::string::npos) << message;
    // The previous build is back under its name; nothing else is left.
    EXPECT_EQ(support::readFile(exe), previous);
    EXPECT_EQ(support::filesUnder(dir), (std::set<std::string>{"TELVO.exe"}));
  }
  // The recorders that were kept running end by themselves.
  std::this_thread::sleep_for(3500ms);
}

}  // namespace
}  // namespace telvo::app
