// SPDX-License-Identifier: MIT
#pragma once
// What the log needs from the operating system, in log_posix.cpp and
// log_win.cpp. Only the log includes this.
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace telvo::log_os {

// Creates or truncates the file for writing (mode 0644 where modes apply);
// nullptr when it cannot be opened.
std::FILE* createLogFile(const std::filesystem::path& file);
// The local calendar time of t; thread-safe.
std::tm localTime(std::time_t t);

}  // namespace telvo::log_os
