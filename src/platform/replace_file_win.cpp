// SPDX-License-Identifier: MIT
#include <windows.h>

#include "platform/replace_file.hpp"
#include "platform/text.hpp"

namespace telvo::platform {

namespace {
Error winError(const char* op, const std::filesystem::path& p, DWORD code) {
  return makeError(std::string(op) + " " + pathString(p) + ": error " + std::to_string(code));
}
}  // namespace

Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, unsigned) {
  const auto tmp = tempNameBeside(target);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", tmp, GetLastError());
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      DeleteFileW(tmp.c_str());
      return winError("write", tmp, err);
    }
    done += wrote;
  }
  if (!CloseHandle(h)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return winError("close", tmp, err);
  }
  // Same folder, so no copy fallback: the replacement is one rename.
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    return winError("rename", target, err);
  }
  return {};
}

}  // namespace telvo::platform
