// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include "core/log_os.hpp"

namespace telvo::log_os {

std::FILE* createLogFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace telvo::log_os
