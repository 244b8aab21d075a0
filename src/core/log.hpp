// SPDX-License-Identifier: MIT
#pragma once
// The launcher log: one writer for the whole process, every line stamped with
// local date and time ("2025/03/07 09:05:31 message"). Until a file is opened,
// lines go to standard error.
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace telvo {

// Truncates or creates the file (mode 0644) and sends all later lines there.
// Returns false, leaving output on standard error, when it cannot be opened.
bool openLog(const std::filesystem::path& file);
void logLine(std::string_view message);
// For tests: when set, every message (without its stamp) also goes here, in
// the writer's lock. An empty function removes it. Release never sets one.
void setLogSink(std::function<void(std::string_view message)> sink);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  logLine(fmt::format(f, std::forward<Args>(args)...));
}

// For catch blocks: logs "<context>: <what the exception says>" (or "unknown
// exception" for one that is not a std::exception) and never throws itself,
// even when logging fails.
void logCurrentException(std::string_view context) noexcept;

// Double-quoted text with backslash escapes for quotes, backslashes and
// control characters; printable UTF-8 stays as it is.
std::string quoteText(std::string_view s);

// The stamp for a given moment, exposed for tests.
std::string logStamp(std::time_t t);

}  // namespace telvo
