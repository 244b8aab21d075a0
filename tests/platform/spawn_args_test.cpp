// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/build_files.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

const std::string kRecorder = pathString(support::helperProgram("argv-recorder"));

// The recorder writes what it received to the file named by
// ARGV_RECORDER_OUT, which it inherits from this process.
class RecorderOut {
 public:
  RecorderOut() : file_(box_ / "argv.jsonl") { setEnv("ARGV_RECORDER_OUT", pathString(file_)); }
  ~RecorderOut() { setEnv("ARGV_RECORDER_OUT", ""); }
  std::vector<std::vector<std::string>> lines() const {
    std::vector<std::vector<std::string>> out;
    std::string text = support::readFile(file_);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto doc = json::parse(std::string_view(text).substr(start, nl - start));
      EXPECT_TRUE(doc);
      if (doc) out.push_back(doc->get<std::vector<std::string>>());
    }
    return out;
  }

 private:
  support::Sandbox box_{"argv"};
  std::filesystem::path file_;
};

TEST(Spawn, ArgumentsArriveIntact) {
  std::vector<std::vector<std::string>> cases = {
      {},
      {"plain", "two words", "tab\there"},
      {"", "", "middle", ""},
      {"a\"b", "\"", "\"quoted\"", "say \"hi\" now", "\"\""},
      {"C:\\Program Files\\", "trailing\\", "trailing\\\\", "\\", "back\\\"quote", "\\\\server\\share"},
      {"Иван", "C:\\Users\\Иван\\AppData\\Roaming\\.telvo\\ui-profile", "--user-data-dir=C:\\Пользователи\\x y\\"},
      {"--app=http://127.0.0.1:8080/?a=1&b=2", "%PATH%", "^&|<>()", "*?", "$HOME", "`x`", "'single'"},
  };
  RecorderOut out;
  for (const auto& args : cases) {
    auto child = spawn(kRecorder, args);
    ASSERT_TRUE(child) << child.error().message;
    auto code = child->wait();
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, 0);
  }
  auto got = out.lines();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], cases[i]);
  }
}

TEST(Spawn, ExitCodeAndFailures) {
  RecorderOut out;
  auto child = spawn(kRecorder, {"--exit-3", "x"});
  ASSERT_TRUE(child) << child.error().message;
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  EXPECT_FALSE(child->wait());  // only once

  auto missing = spawn(pathString(std::filesystem::temp_directory_path() / "telvo-no-such-program"), {"x"});
  EXPECT_FALSE(missing);
  if (!missing) { EXPECT_NE(missing.error().message.find("telvo-no-such-program"), std::string::npos); }
}

}  // namespace
}  // namespace telvo::platform
