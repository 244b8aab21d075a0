// SPDX-License-Identifier: MIT
// Starting a child in another folder with its output in a file (how the
// game runs) or collected through a pipe (how an installer runs):
// CreateProcessW with an inherited handle under Wine, posix_spawn file
// actions on the Linux twin.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/build_files.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

const std::string kEcho = pathString(support::helperProgram("child-echo"));

std::vector<std::string> lines(std::string text) {
  std::erase(text, '\r');
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(SpawnOptions, WorkingFolderAndOutputFile) {
  support::Sandbox box("spawnopt");
  const fs::path work = box / "рабочая папка";
  const fs::path log = box / "вывод" / "game-output.log";
  fs::create_directories(work);
  fs::create_directories(log.parent_path());
  support::writeFile(log, std::string(10000, 'o'));  // truncated, not appended to

  SpawnOptions o;
  o.workingDir = work;
  o.outputFile = log;
  auto child = spawn(kEcho, {"first", "with blank", "--lines=2", "--exit=7"}, o);
  ASSERT_TRUE(child) << child.error().message;
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(lines(support::readFile(log)),
            (std::vector<std::string>{"cwd: " + pathString(work), "arg: first", "arg: with blank", "arg: --lines=2",
                                      "arg: --exit=7", "to stderr", "line 1", "line 2"}));
}

TEST(SpawnOptions, HiddenAndRelativeProgram) {
  support::Sandbox box("spawnopt");
  const fs::path log = box / "out.log";
  // A program named relative to the launcher's folder still means that file
  // once the child works elsewhere.
  std::error_code ec;
  const fs::path relative = fs::relative(u8path(kEcho), fs::current_path(), ec);
  ASSERT_FALSE(ec);
  SpawnOptions o;
  o.workingDir = box.root();
  o.outputFile = log;
  o.hidden = true;
  auto child = spawn(pathString(relative), {"x"}, o);
  ASSERT_TRUE(child) << pathString(relative) << ": " << child.error().message;
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  auto got = lines(support::readFile(log));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "cwd: " + pathString(box.root()));
}

TEST(SpawnOptions, FailuresNameTheirCause) {
  support::Sandbox box("spawnopt");
  SpawnOptions noFolder;
  noFolder.outputFile = box / "missing folder" / "out.log";
  auto a = spawn(kEcho, {}, noFolder);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().message.find("out.log"), std::string::npos) << a.error().message;

  SpawnOptions noProgram;
  noProgram.outputFile = box / "out.log";
  noProgram.workingDir = box.root();
  auto b = spawn(pathString(box / "no-such-program"), {}, noProgram);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message.find("no-such-program"), std::string::npos) << b.error().message;

  SpawnOptions noWorkDir;
  noWorkDir.workingDir = box / "gone";
  EXPECT_FALSE(spawn(kEcho, {}, noWorkDir));
}

// More output than a pipe holds (64 KiB on both systems) must not stall the
// child: the launcher reads while it writes, and both streams arrive in the
// order written.
TEST(RunCollecting, BothStreamsInOrderWithExitCode) {
  support::Sandbox box("collect");
  const fs::path work = box / "кэш";
  fs::create_directories(work);
  SpawnOptions o;
  o.workingDir = work;
  hideWindow(o);
  std::string out;
  int pieces = 0;
  auto code = runCollecting(kEcho, {"-jar", "a b.jar", "--lines=20000", "--exit=3"}, o, [&](std::string_view s) {
    out.append(s);
    ++pieces;
  });
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3);
  auto got = lines(out);
  ASSERT_EQ(got.size(), 6u + 20000u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7),
            (std::vector<std::string>{"cwd: " + pathString(work), "arg: -jar", "arg: a b.jar", "arg: --lines=20000",
                                      "arg: --exit=3", "to stderr", "line 1"}));
  EXPECT_EQ(got.back(), "line 20000");
  EXPECT_GT(pieces, 1);
}

TEST(RunCollecting, StartFailureIsAnErrorAndCallsNoSink) {
  support::Sandbox box("collect");
  bool called = false;
  auto code = runCollecting(pathString(box / "no-java"), {"-jar"}, SpawnOptions{},
                            [&](std::string_view) { called = true; });
  ASSERT_FALSE(code);
  EXPECT_NE(code.error().message.find("no-java"), std::string::npos) << code.error().message;
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace telvo::platform
