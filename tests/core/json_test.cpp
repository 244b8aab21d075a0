// SPDX-License-Identifier: MIT
// Parsing never throws: every text that is not JSON the reader can hold is
// an error value.
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace telvo::json {
namespace {

TEST(JsonParse, BadTextIsAnErrorNotAnException) {
  for (std::string text : {"{", "", "[1,]", "1e999", "-1e400", "{\"a\":1e999}", "\"\xFF\""}) {
    SCOPED_TRACE(text);
    Result<Json> r = makeError("unset");
    EXPECT_NO_THROW(r = parse(text));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("invalid JSON: ")) << r.error().message;
  }
  EXPECT_TRUE(parse("{\"a\":1e308}"));
}

std::string nested(size_t levels, std::string_view inner = "1") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += i % 2 ? "[" : "{\"k\":";
  text += inner;
  for (size_t i = levels; i-- > 0;) text += i % 2 ? "]" : "}";
  return text;
}

TEST(JsonParse, NestingLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"at the limit", nested(kMaxDepth), true},
      {"one level over", nested(kMaxDepth + 1), false},
      {"far over, as a hostile peer sends", nested(100000), false},
      {"brackets inside strings do not count", nested(kMaxDepth, "\"[[[{{{\\\"[[\""), true},
      {"unclosed brackets still count", std::string(kMaxDepth + 1, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = parse(c.text);
    auto ordered = parseOrdered(c.text);
    EXPECT_EQ(static_cast<bool>(plain), c.ok);
    EXPECT_EQ(static_cast<bool>(ordered), c.ok);
    if (!c.ok && !plain) {
      EXPECT_EQ(plain.error().message, "invalid JSON: nesting deeper than 256 levels");
    }
    if (c.ok && plain) {
      EXPECT_EQ(plain->dump(), c.text);
    }
  }
}

}  // namespace
}  // namespace telvo::json
