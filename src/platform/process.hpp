// SPDX-License-Identifier: MIT
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::platform {

// A process's exit code. Windows reports an unsigned 32-bit value (a crash is
// 3221225477, 0xC0000005); a POSIX child killed by a signal counts as
// 128 + the signal's number.
using ExitCode = std::uint32_t;

// How a child is started beyond its command line.
struct SpawnOptions {
  // The child's working directory; empty keeps the launcher's. A relative
  // program path still means the same file as without it.
  std::filesystem::path workingDir;
  // When set, the child's standard output and standard error both go to
  // this file, created or truncated first (mode 0666 on POSIX). The
  // launcher keeps no handle of it once the child runs.
  std::filesystem::path outputFile;
  // Windows: no console window for a console program (CREATE_NO_WINDOW),
  // and a hidden window for one that makes its own. Set through hideWindow.
  bool hidden = false;
};

// For helpers the player should never see (installers): no window on
// Windows; nothing to hide on POSIX.
inline void hideWindow(SpawnOptions& options) { options.hidden = true; }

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
  Result<ExitCode> wait();
  // The same for at most that long: nothing while the process still runs.
  // Once it has reported an exit code, the process counts as waited for.
  Result<std::optional<ExitCode>> waitFor(std::chrono::milliseconds limit);
  // Ends the process at once (it gets no chance to clean up); one that has
  // already ended is no error. Wait for it afterwards.
  void terminate();
  bool valid() const { return handle_ != 0; }

 private:
  friend struct SpawnAccess;
  std::intptr_t handle_ = 0;  // pid on POSIX, process HANDLE on Windows
  bool waited_ = false;
};

// Starts program (looked up on PATH when it has no folder) with args, in the
// launcher's working directory and environment, and returns at once.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args);
// The same with a working directory, captured output or no window. An output
// file that cannot be opened fails the start with the file's error.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options);

// Receives a child's output piece by piece.
using OutputSink = std::function<void(std::string_view)>;

// Runs program to its end with its standard output and standard error going,
// through one pipe and in the order written, to sink (options.outputFile is
// not used). Returns the exit code; an error when it could not be started or
// waited for.
Result<ExitCode> runCollecting(const std::string& program, const std::vector<std::string>& args,
                          const SpawnOptions& options, const OutputSink& sink);

// Starts and forgets: no handle is kept and no exit status is wanted.
Result<void> startDetached(const std::string& program, const std::vector<std::string>& args);

std::filesystem::path ownExecutable();
// This process's id (names temporary files that must not collide between
// two launchers working on one folder).
unsigned long processId();
// Whether a process with this id is running now (on POSIX also one of
// another user's, which cannot be signalled).
bool processRunning(unsigned long pid);
// The program's arguments as UTF-8, program name first. On Windows they are
// taken from the wide command line, not the ANSI argv.
std::vector<std::string> commandLineArgs(int argc, char** argv);
[[noreturn]] void exitProcess(int code);
// From here on, DLLs the process loads by name come from the system folder
// only, never from the program's own folder or the current one (Windows;
// nothing to do elsewhere). Called first thing at start.
void loadLibrariesFromSystemOnly();

}  // namespace telvo::platform
