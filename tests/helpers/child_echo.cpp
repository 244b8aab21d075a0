// SPDX-License-Identifier: MIT
// A child for process and launch tests that stands in for the game: prints
// its working directory and its arguments to standard output, one line to
// standard error, and exits with the code it is asked for.
//   --lines=N  also prints "line 1" .. "line N"
//   --exit=N   exit code N (0 without it)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/fs.hpp"
#include "platform/process.hpp"

namespace {
void out(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}
}  // namespace

int main(int argc, char** argv) {
  auto args = telvo::platform::commandLineArgs(argc, argv);
  std::error_code ec;
  out(stdout, "cwd: " + telvo::pathString(std::filesystem::current_path(ec)));
  unsigned long code = 0;
  int lines = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    out(stdout, "arg: " + args[i]);
    // Unsigned: a Windows status such as 3221225477 (0xC0000005) must pass.
    if (args[i].starts_with("--exit=")) code = std::strtoul(args[i].c_str() + 7, nullptr, 10);
    if (args[i].starts_with("--lines=")) lines = std::atoi(args[i].c_str() + 8);
  }
  out(stderr, "to stderr");
  for (int i = 1; i <= lines; ++i) out(stdout, "line " + std::to_string(i));
  return static_cast<int>(code);
}
