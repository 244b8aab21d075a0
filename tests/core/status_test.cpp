// SPDX-License-Identifier: MIT
#include "core/status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace telvo {
namespace {

TEST(Status, StepsDetailAndProgress) {
  Status s;
  s.setDetail("3 / 10 файлов");
  s.set("Скачиваю игру", 0.25);
  auto a = s.snapshot();
  EXPECT_EQ(a.stage, "Скачиваю игру");
  EXPECT_EQ(a.detail, "");
  EXPECT_EQ(a.progress, 0.25);

  s.setDetail("4 / 10 файлов");
  s.setProgress(0.5);
  auto b = s.snapshot();
  EXPECT_EQ(b.stage, "Скачиваю игру");
  EXPECT_EQ(b.detail, "4 / 10 файлов");
  EXPECT_EQ(b.progress, 0.5);
  EXPECT_FALSE(b.busy);
  EXPECT_FALSE(b.done);
  EXPECT_EQ(b.error, "");
}

TEST(Status, BeginClearsErrorAndRefusesWhileBusy) {
  Status s;
  s.update([](StatusFields& f) {
    f.error = "старая ошибка";
    f.done = true;
  });
  ASSERT_TRUE(s.tryBegin());
  auto f = s.snapshot();
  EXPECT_TRUE(f.busy);
  EXPECT_EQ(f.error, "");
  EXPECT_FALSE(f.done);
  EXPECT_FALSE(s.tryBegin());
  s.update([](StatusFields& x) { x.busy = false; });
  EXPECT_TRUE(s.tryBegin());
}

TEST(Status, ConcurrentBeginsAcceptExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    Status s;
    std::atomic<int> accepted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (s.tryBegin()) ++accepted;
      });
    go = true;
    for (auto& t : ts) t.join();
    ASSERT_EQ(accepted, 1);
  }
}

TEST(Status, SnapshotNeverMixesTwoSteps) {
  Status s;
  s.set("a", 0.1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2)
        s.set("a", 0.1);
      else
        s.set("b", 0.9);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    auto f = s.snapshot();
    ASSERT_TRUE((f.stage == "a" && f.progress == 0.1) || (f.stage == "b" && f.progress == 0.9))
        << f.stage << " " << f.progress;
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace telvo
