// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>

#include "core/fs.hpp"
#include "platform/file.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {

namespace {

Error osError(const char* op, const std::filesystem::path& p, DWORD code) {
  return makeError(std::string(op) + " " + pathString(p) + ": " + systemErrorText(code));
}

HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }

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

Result<File> File::create(const std::filesystem::path& path, unsigned) {
  HANDLE x = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (x == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(x);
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
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return makeError("rename " + pathString(from) + " " + pathString(to) + ": " + systemErrorText(GetLastError()));
  return {};
}

}  // namespace telvo::platform
