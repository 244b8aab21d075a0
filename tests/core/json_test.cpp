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

}  // namespace
}  // namespace telvo::json
