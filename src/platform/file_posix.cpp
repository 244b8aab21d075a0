// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "core/fs.hpp"
#include "platform/file.hpp"

namespace telvo::platform {

namespace {
Error osError(const char* op, const std::filesystem::path& p, int err) {
  return makeError(std::string(op) + " " + pathString(p) + ": " + std::generic_category().message(err));
}
}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool File::isOpen() const { return handle_ >= 0; }

namespace {
Result<int> openFd(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", path, errno);
  return fd;
}
}  // namespace

Result<File> File::create(const std::filesystem::path& path, unsigned mode) {
  auto opened = openFd(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!opened) return opened.error();
  const int fd = *opened;
  // A file that already existed keeps its old mode; an unpacked program
  // must still become runnable.
  if (mode & 0111) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & mode & 0111) != (mode & 0111))
      ::fchmod(fd, (st.st_mode & 07777) | (mode & 0111));
  }
  File f;
  f.handle_ = fd;
  f.path_ = path;
  return f;
}

Result<File> File::openAppend(const std::filesystem::path& path, unsigned mode) {
  auto fd = openFd(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (!fd) return fd.error();
  File f;
  f.handle_ = *fd;
  f.path_ = path;
  return f;
}

Result<File> File::openRead(const std::filesystem::path& path) {
  auto fd = openFd(path, O_RDONLY, 0);
  if (!fd) return fd.error();
  File f;
  f.handle_ = *fd;
  f.path_ = path;
  return f;
}

Result<void> File::write(const void* data, size_t size) {
  if (handle_ < 0) return osError("write", path_, EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path_, errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<size_t> File::read(void* buf, size_t size) {
  if (handle_ < 0) return osError("read", path_, EBADF);
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Result<size_t> File::readAt(std::uint64_t offset, void* buf, size_t size) {
  if (handle_ < 0) return osError("read", path_, EBADF);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return size_t{0};
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return osError("read", path_, errno);
  }
}

Result<std::uint64_t> File::size() {
  struct stat st {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return osError("stat", path_, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> File::flush() {
  if (handle_ < 0) return osError("fsync", path_, EBADF);
  int r;
  do {
    r = ::fsync(static_cast<int>(handle_));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return osError("fsync", path_, errno);
  return {};
}

void File::startFlush() {
#ifdef __linux__
  if (handle_ >= 0) (void)::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Result<void> File::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  // close is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return osError("close", path_, errno);
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, const std::function<void()>& onWait) {
  auto fd = openFd(path, O_RDWR | O_CREAT, 0644);
  if (!fd) return fd.error();
  FileLock lock;
  lock.handle_ = *fd;
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return osError("flock", path, errno);
  if (onWait) onWait();
  int r;
  do {
    r = ::flock(*fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return osError("flock", path, errno);
  return lock;
}

bool isLink(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return makeError("rename " + pathString(from) + " " + pathString(to) + ": " +
                     std::generic_category().message(errno));
  return {};
}

Result<void> removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("unlink", path, errno);
  return {};
}

Result<void> flushFiles(const std::vector<std::filesystem::path>& files) {
#ifdef __linux__
  // One syncfs per file system: its dirty data goes out in one sweep and one
  // journal commit, where an fsync each would commit once per file.
  std::set<dev_t> done;
  std::filesystem::path lastDir;
  bool fallBack = false;
  for (const auto& f : files) {
    std::filesystem::path dir = f.parent_path();
    if (dir.empty()) dir = ".";
    if (dir == lastDir) continue;
    lastDir = dir;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return osError("stat", dir, errno);
    if (!done.insert(st.st_dev).second) continue;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return osError("open", dir, errno);
    const int r = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0 && err == ENOSYS) {
      fallBack = true;
      break;
    }
    if (r != 0) return osError("syncfs", dir, err);
  }
  if (!fallBack) return {};
#endif
  for (const auto& f : files) {
    auto file = File::openRead(f);
    if (!file) return file.error();
    if (auto r = file->flush(); !r) return r;
  }
  return {};
}

Result<void> syncFolder(const std::filesystem::path& dir) {
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  int fd;
  do {
    fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", d, errno);
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; they have nothing to add.
  if (r != 0 && err != EINVAL && err != ENOTSUP) return osError("fsync", d, err);
  return {};
}

}  // namespace telvo::platform
