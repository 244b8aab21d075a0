// SPDX-License-Identifier: MIT
#include "core/log.hpp"

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>

#include "core/log_os.hpp"

namespace telvo {

namespace {
std::mutex g_mu;
std::FILE* g_file = nullptr;
std::function<void(std::string_view)> g_sink;
}  // namespace

bool openLog(const std::filesystem::path& file) {
  std::FILE* f = log_os::createLogFile(file);
  if (!f) return false;
  std::lock_guard lk(g_mu);
  if (g_file) std::fclose(g_file);
  g_file = f;
  return true;
}

std::string logStamp(std::time_t t) {
  const std::tm tm = log_os::localTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void logLine(std::string_view message) {
  std::string line = logStamp(std::time(nullptr));
  line.push_back(' ');
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lk(g_mu);
  if (g_sink) g_sink(message);
  std::FILE* f = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  // Flushed per line: the process often ends by exit code, not by unwinding.
  std::fflush(f);
}

void setLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lk(g_mu);
  g_sink = std::move(sink);
}

void logCurrentException(std::string_view context) noexcept {
  try {
    std::string what;
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    logLine(std::string(context) + ": " + what);
  } catch (...) {
    // Not even a log line could be made: nothing is left to do.
  }
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace telvo
