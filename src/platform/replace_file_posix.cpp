// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/replace_file.hpp"
#include "platform/text.hpp"

namespace telvo::platform {

namespace {
Error osError(const char* op, const std::filesystem::path& p, int err) {
  return makeError(std::string(op) + " " + pathString(p) + ": " + std::strerror(err));
}
}  // namespace

Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  const auto tmp = tempNameBeside(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", tmp, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return osError("write", tmp, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return osError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return osError("rename", target, err);
  }
  return {};
}

}  // namespace telvo::platform
