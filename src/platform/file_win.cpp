// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "platform/file.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {

namespace {

Error osError(const char* op, const std::filesystem::path& p, DWORD code) {
  return makeError(std::string(op) + " " + pathString(p) + ": " + systemErrorText(code));
}

HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }

// The errors of a file that another program (an antivirus scanner, the
// search indexer, a backup tool) holds open for a moment.
bool heldByOther(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Runs op (which returns 0 or a system error code) until it succeeds, fails
// with an error that waiting cannot cure, or about two seconds of growing
// pauses have passed. A wait is logged, whatever its outcome.
template <class Op>
DWORD retryWhileHeld(const char* what, const std::filesystem::path& p, Op op) {
  constexpr DWORD kBudgetMs = 2000;
  DWORD waited = 0, pause = 10;
  for (;;) {
    const DWORD code = op();
    if (code == 0 || !heldByOther(code) || waited >= kBudgetMs) {
      if (waited > 0)
        logf("{} {}: waited {} ms for a file held by another program: {}", what, pathString(p), waited,
             code == 0 ? std::string("done") : systemErrorText(code));
      return code;
    }
    Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(pause * 2, 500);
  }
}

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) CloseHandle(h(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (isOpen()) CloseHandle(h(handle_));
}

bool File::isOpen() const { return h(handle_) != INVALID_HANDLE_VALUE; }

namespace {
Result<HANDLE> openForWriting(const std::filesystem::path& path, DWORD disposition) {
  HANDLE x = INVALID_HANDLE_VALUE;
  const DWORD code = retryWhileHeld("open", path, [&]() -> DWORD {
    x = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return x == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  });
  if (code != 0) return osError("open", path, code);
  return x;
}
}  // namespace

Result<File> File::create(const std::filesystem::path& path, unsigned) {
  auto x = openForWriting(path, CREATE_ALWAYS);
  if (!x) return x.error();
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(*x);
  f.path_ = path;
  return f;
}

Result<File> File::openAppend(const std::filesystem::path& path, unsigned) {
  auto x = openForWriting(path, OPEN_ALWAYS);
  if (!x) return x.error();
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(*x, zero, nullptr, FILE_END)) {
    const DWORD code = GetLastError();
    CloseHandle(*x);
    return osError("seek", path, code);
  }
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(*x);
  f.path_ = path;
  return f;
}

Result<File> File::openRead(const std::filesystem::path& path) {
  HANDLE x = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (x == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(x);
  f.path_ = path;
  return f;
}

Result<void> File::write(const void* data, size_t size) {
  if (!isOpen()) return osError("write", path_, ERROR_INVALID_HANDLE);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h(handle_), p, chunk, &wrote, nullptr)) return osError("write", path_, GetLastError());
    if (wrote == 0) return osError("write", path_, ERROR_WRITE_FAULT);
    p += wrote;
    size -= wrote;
  }
  return {};
}

Result<size_t> File::read(void* buf, size_t size) {
  if (!isOpen()) return osError("read", path_, ERROR_INVALID_HANDLE);
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(h(handle_), buf, chunk, &got, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return osError("read", path_, err);
  }
  return static_cast<size_t>(got);
}

Result<size_t> File::readAt(std::uint64_t offset, void* buf, size_t size) {
  if (!isOpen()) return osError("read", path_, ERROR_INVALID_HANDLE);
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(h(handle_), buf, chunk, &got, &ov)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return osError("read", path_, err);
  }
  return static_cast<size_t>(got);
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER n{};
  if (!isOpen() || !GetFileSizeEx(h(handle_), &n)) return osError("stat", path_, GetLastError());
  return static_cast<std::uint64_t>(n.QuadPart);
}

Result<void> File::flush() {
  if (!isOpen() || !FlushFileBuffers(h(handle_))) return osError("flush", path_, GetLastError());
  return {};
}

Result<void> File::close() {
  if (!isOpen()) return {};
  HANDLE x = h(handle_);
  handle_ = -1;
  if (!CloseHandle(x)) return osError("close", path_, GetLastError());
  return {};
}

bool isLink(const std::filesystem::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<void> renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD code = retryWhileHeld("rename", to, [&]() -> DWORD {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0
                                                                                                      : GetLastError();
  });
  if (code != 0) return makeError("rename " + pathString(from) + " " + pathString(to) + ": " + systemErrorText(code));
  return {};
}

Result<void> removeFile(const std::filesystem::path& path) {
  const DWORD code = retryWhileHeld("delete", path, [&]() -> DWORD {
    if (DeleteFileW(path.c_str())) return 0;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : e;
  });
  if (code != 0) return osError("delete", path, code);
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (h(handle_) != INVALID_HANDLE_VALUE) CloseHandle(h(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (h(handle_) != INVALID_HANDLE_VALUE) CloseHandle(h(handle_));
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, const std::function<void()>& onWait) {
  HANDLE x = INVALID_HANDLE_VALUE;
  const DWORD code = retryWhileHeld("open", path, [&]() -> DWORD {
    x = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return x == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  });
  if (code != 0) return osError("open", path, code);
  FileLock lock;
  lock.handle_ = reinterpret_cast<std::intptr_t>(x);
  OVERLAPPED at{};
  if (LockFileEx(x, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lock;
  const DWORD busy = GetLastError();
  if (busy != ERROR_LOCK_VIOLATION && busy != ERROR_IO_PENDING) return osError("lock", path, busy);
  if (onWait) onWait();
  at = OVERLAPPED{};
  if (!LockFileEx(x, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return osError("lock", path, GetLastError());
  return lock;
}

void File::startFlush() {}

Result<void> flushFiles(const std::vector<std::filesystem::path>& files) {
  // A flush waits for the disk, so several at once keep it busy; the
  // earliest file's error is the one reported.
  constexpr size_t kAtOnce = 8;
  std::mutex mu;
  std::optional<std::pair<size_t, Error>> first;
  parallelFor(files.size(), kAtOnce, [&](size_t i) {
    const auto& p = files[i];
    auto x = openForWriting(p, OPEN_EXISTING);
    std::optional<Error> e;
    if (!x) e = x.error();
    else if (!FlushFileBuffers(*x)) e = osError("flush", p, GetLastError());
    if (x) CloseHandle(*x);
    if (!e) return;
    std::lock_guard lk(mu);
    if (!first || i < first->first) first.emplace(i, std::move(*e));
  });
  if (first) return first->second;
  return {};
}

Result<void> syncFolder(const std::filesystem::path&) { return {}; }

}  // namespace telvo::platform
