// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include "platform/cmdline.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace telvo::platform {

namespace {
std::string lastErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text;
}
}  // namespace

Child::Child(Child&& o) noexcept : handle_(o.handle_), waited_(o.waited_) { o.handle_ = 0; }
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    handle_ = o.handle_;
    waited_ = o.waited_;
    o.handle_ = 0;
  }
  return *this;
}

Child::~Child() {
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<int> Child::wait() {
  if (handle_ == 0 || waited_) return makeError("no process to wait for");
  waited_ = true;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return makeError("wait: " + lastErrorText(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return makeError("wait: " + lastErrorText(GetLastError()));
  return static_cast<int>(code);
}

Result<Child> spawn(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd = widen(windowsCommandLine(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No application name: CreateProcessW then searches the usual folders and
  // PATH for the first token, which is how "explorer" and "rundll32" are found.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return makeError("exec: \"" + program + "\": " + lastErrorText(GetLastError()));
  CloseHandle(pi.hThread);
  Child c;
  c.handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
  return c;
}

Result<void> startDetached(const std::string& program, const std::vector<std::string>& args) {
  auto c = spawn(program, args);
  if (!c) return c.error();
  return {};
}

std::filesystem::path ownExecutable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

unsigned long processId() { return GetCurrentProcessId(); }

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(w[i]));
  LocalFree(w);
  return out;
}

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace telvo::platform
