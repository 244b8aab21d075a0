// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace telvo::platform {

// A started child process. Dropping it neither waits nor kills: the launcher's
// children (browser, folder window, game) outlive it.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Blocks until the process ends; its exit code, or an error when the wait
  // itself failed. Call at most once.
  Result<int> wait();
  bool valid() const { return handle_ != 0; }

 private:
  friend Result<Child> spawn(const std::string&, const std::vector<std::string>&);
  std::intptr_t handle_ = 0;  // pid on POSIX, process HANDLE on Windows
  bool waited_ = false;
};

// Starts program (looked up on PATH when it has no folder) with args, in the
// launcher's working directory and environment, and returns at once.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args);

// Starts and forgets: no handle is kept and no exit status is wanted.
Result<void> startDetached(const std::string& program, const std::vector<std::string>& args);

std::filesystem::path ownExecutable();
// This process's id (names temporary files that must not collide between
// two launchers working on one folder).
unsigned long processId();
// The program's arguments as UTF-8, program name first. On Windows they are
// taken from the wide command line, not the ANSI argv.
std::vector<std::string> commandLineArgs(int argc, char** argv);
[[noreturn]] void exitProcess(int code);

}  // namespace telvo::platform
