// SPDX-License-Identifier: MIT
// The offline UUID the game and the server derive from a nickname.
#include "launch/offline_uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::launch {
namespace {

TEST(OfflineUUID, DerivedFromTheNickname) {
  struct Case {
    const char* nick;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"Steve", "5627dd98e6be3c21b8a8e92344183641"},
      {"steve", nullptr},  // letter case kept: another UUID
      {"Иван", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    auto u = offlineUUID(c.nick);
    ASSERT_EQ(u.hex.size(), 32u);
    EXPECT_EQ(u.hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(u.hex[12], '3');  // version 3
    EXPECT_NE(std::string("89ab").find(u.hex[16]), std::string::npos);  // RFC 4122 variant
    std::string undashed = u.dashed;
    std::erase(undashed, '-');
    EXPECT_EQ(undashed, u.hex);
    if (c.hex) { EXPECT_EQ(u.hex, c.hex); }
  }
  EXPECT_EQ(offlineUUID("Steve").dashed, "5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_NE(offlineUUID("Steve").hex, offlineUUID("steve").hex);
}

}  // namespace
}  // namespace telvo::launch
