// SPDX-License-Identifier: MIT
#include <windows.h>

#include "core/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {

namespace {

// A program of the system's, by its full path: found by bare name, one of
// the same name in the launcher's own folder (often Downloads) or the
// current one would run instead.
Result<std::string> systemProgram(UINT (*folder)(LPWSTR, UINT), const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  const UINT n = folder(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return makeError("no system folder: " + std::to_string(GetLastError()));
  return pathString(std::filesystem::path(std::wstring(buf, n)) / name);
}

}  // namespace

Result<void> openFolder(const std::filesystem::path& folder) {
  // explorer.exe lives in the Windows folder itself, not in System32.
  auto explorer = systemProgram(GetSystemWindowsDirectoryW, L"explorer.exe");
  if (!explorer) return explorer.error();
  return startDetached(*explorer, {pathString(folder)});
}

Result<void> openUrl(const std::string& url) {
  auto rundll32 = systemProgram(GetSystemDirectoryW, L"rundll32.exe");
  if (!rundll32) return rundll32.error();
  return startDetached(*rundll32, {"url.dll,FileProtocolHandler", url});
}

// A GUI-subsystem program has no console to write to.
void announcePage(const std::string&) {}

}  // namespace telvo::platform
