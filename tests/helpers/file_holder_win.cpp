// SPDX-License-Identifier: MIT
// Holds a file open the way an antivirus scanner does for a moment: on
// Windows without FILE_SHARE_DELETE or FILE_SHARE_WRITE, so a rename, replace
// or delete of it meets a sharing violation.
//   file-holder <file> <milliseconds>
// Writes "<file>.held" once the file is open, and lets go after the time or
// as soon as "<file>.release" appears. Built for Windows only: POSIX has
// no such locks.
#include <chrono>
#include <string>
#include <thread>

#include "core/fs.hpp"
#include "platform/process.hpp"

#include <windows.h>

int main(int argc, char** argv) {
  auto args = telvo::platform::commandLineArgs(argc, argv);
  if (args.size() != 3) return 64;
  const auto file = telvo::u8path(args[1]);
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  auto mark = file;
  mark += ".held";
  HANDLE m = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m != INVALID_HANDLE_VALUE) CloseHandle(m);
  auto release = file;
  release += ".release";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoul(args[2]));
  while (std::chrono::steady_clock::now() < until && !telvo::exists(release))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CloseHandle(h);
  return 0;
}
