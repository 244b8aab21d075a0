// SPDX-License-Identifier: MIT
#include "app/hardware.hpp"

#include <gtest/gtest.h>

namespace telvo::app {
namespace {

TEST(Hardware, MemoryAdvice) {
  struct Case {
    std::int64_t total;
    std::int64_t recommend;
    std::int64_t max;
  };
  std::vector<Case> cases = {
      {0, 6144, 16384},  // the query failed
      {1, 3072, 2048},
      {2048, 3072, 2048},
      {4096, 3072, 2048},
      {5000, 3072, 2048},  // 2440 rounds down below the floor, the floor wins
      {6500, 3072, 3584},
      {6501, 4096, 3584},
      {8192, 4096, 5632},
      {8800, 4096, 6144},
      {8801, 5120, 6144},
      {12000, 5120, 9216},   // 12000 - 2560 = 9440
      {12001, 5120, 8192},   // above 12000 the system keeps 3584: 8417
      {12800, 5120, 9216},
      {12801, 6144, 9216},
      {16384, 6144, 12800},
      {17000, 6144, 13312},
      {17001, 8192, 13312},
      {32768, 8192, 29184},
      {1048576, 8192, 1044992},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(recommendRAM(c.total), c.recommend);
    EXPECT_EQ(maxSafeRAM(c.total), c.max);
    EXPECT_EQ(maxSafeRAM(c.total) % 512, 0);
  }
}

TEST(Hardware, WeakMachineAndLiteChoice) {
  struct Case {
    Machine m;
    std::optional<bool> stored;
    bool weak;
    bool lite;
  };
  std::vector<Case> cases = {
      {{8800, 8}, {}, true, true},
      {{8801, 8}, {}, false, false},
      {{32768, 4}, {}, true, true},
      {{32768, 5}, {}, false, false},
      {{8192, 8}, {}, true, true},
      {{16384, 4}, {}, true, true},
      {{16384, 6}, {}, false, false},
      {{1, 16}, {}, true, true},
      // A failed memory query alone does not make a machine weak.
      {{0, 8}, {}, false, false},
      {{0, 4}, {}, true, true},
      {{0, 1}, {}, true, true},
      // A stored choice wins over the test either way.
      {{4096, 2}, false, true, false},
      {{65536, 16}, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m.ramMB << " MiB, " << c.m.cpus << " cpus, stored "
                                    << (c.stored ? (*c.stored ? "true" : "false") : "none"));
    Settings s;
    s.Lite = c.stored;
    EXPECT_EQ(weakPC(c.m), c.weak);
    EXPECT_EQ(liteOn(s, c.m), c.lite);
  }
}

TEST(Hardware, InfoObject) {
  Settings s;
  s.Lite = false;
  EXPECT_EQ(hwInfo(s, {8192, 4}).dump(),
            R"({"ram_mb":8192,"cpus":4,"recommend_mb":4096,"max_mb":5632,"weak":true,"lite":false})");
  EXPECT_EQ(hwInfo(Settings{}, {0, 8}).dump(),
            R"({"ram_mb":0,"cpus":8,"recommend_mb":6144,"max_mb":16384,"weak":false,"lite":false})");
}

TEST(Hardware, ProbeAnswersOnThisMachine) {
  // The memory call fails outright when the record's size is wrong, and the
  // processor mask is empty when misread: both would show here as zeros.
  EXPECT_GT(totalRAMMB(), 0);
  EXPECT_GE(cpuCount(), 1);
  auto m = probeMachine();
  EXPECT_EQ(m.cpus, cpuCount());
  EXPECT_GT(m.ramMB, 0);
}

}  // namespace
}  // namespace telvo::app
