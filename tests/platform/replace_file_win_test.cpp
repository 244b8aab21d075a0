// SPDX-License-Identifier: MIT
// A file that another program holds for a moment, as antivirus scanners and
// the search indexer do with every new file: the replace waits for it (and
// says so in the log); held for long, it fails with the system's text and
// the old content is intact.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "support/build_files.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(HeldFile, ReplaceWaitsForAShortHoldAndFailsCleanlyOnALongOne) {
  support::Sandbox box{"удержание"};
  const fs::path target = box / "skin-tokens.json";
  std::vector<std::string> logs;
  std::mutex mu;
  setLogSink([&](std::string_view line) {
    std::lock_guard lk(mu);
    logs.emplace_back(line);
  });
  struct Case {
    const char* name;
    const char* holdMs;
    bool ok;
  } cases[] = {{"held 700 ms", "700", true}, {"held 10 s", "10000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::writeFile(target, "old tokens");
    fs::path held = target, release = target;
    held += ".held";
    release += ".release";
    fs::remove(held);
    fs::remove(release);
    logs.clear();
    auto holder = spawn(pathString(support::helperProgram("file-holder")), {pathString(target), c.holdMs});
    ASSERT_TRUE(holder) << holder.error().message;
    for (int i = 0; i < 1000 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(held));

    auto r = replaceFile(target, "new tokens");
    support::writeFile(release, "");
    ASSERT_TRUE(holder->wait());
    EXPECT_EQ(r.ok(), c.ok) << (r ? "" : r.error().message);
    EXPECT_EQ(support::readFile(target), c.ok ? "new tokens" : "old tokens");
    if (!c.ok) {
      // The system's own words for a sharing violation, after the path.
      EXPECT_TRUE(r.error().message.starts_with("rename ")) << r.error().message;
      EXPECT_NE(r.error().message.find(": "), std::string::npos);
    }
    std::lock_guard lk(mu);
    bool waited = false;
    for (const auto& l : logs) waited |= l.find("waited") != std::string::npos;
    EXPECT_TRUE(waited);
    // Nothing of the attempt is left beside the file.
    for (const auto& f : support::filesUnder(box.root()))
      EXPECT_FALSE(f.ends_with(".tmp")) << f;
  }
  setLogSink({});
}

}  // namespace
}  // namespace telvo::platform
