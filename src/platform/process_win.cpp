// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/fs.hpp"
#include "platform/cmdline.hpp"
#include "platform/process.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {

Child::~Child() {
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<ExitCode> Child::wait() {
  if (handle_ == 0 || waited_) return makeError("no process to wait for");
  waited_ = true;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return makeError("wait: " + systemErrorText(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return makeError("wait: " + systemErrorText(GetLastError()));
  return static_cast<ExitCode>(code);
}

Result<std::optional<ExitCode>> Child::waitFor(std::chrono::milliseconds limit) {
  if (handle_ == 0 || waited_) return makeError("no process to wait for");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(std::max<long long>(0, limit.count())));
  if (r == WAIT_TIMEOUT) return std::optional<ExitCode>();
  if (r != WAIT_OBJECT_0) return makeError("wait: " + systemErrorText(GetLastError()));
  waited_ = true;
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return makeError("wait: " + systemErrorText(GetLastError()));
  return std::optional<ExitCode>(static_cast<ExitCode>(code));
}

void Child::terminate() {
  if (handle_ != 0 && !waited_) TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1);
}

Result<Child> spawn(const std::string& program, const std::vector<std::string>& args) {
  return spawn(program, args, SpawnOptions{});
}

// Child's constructor is private; this is the one place that fills it in.
struct SpawnAccess {
  // Starts program with its standard output and error on the inheritable
  // handle out, or on nothing of the launcher's when out is
  // INVALID_HANDLE_VALUE. The caller keeps and closes out.
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                             const SpawnOptions& options, HANDLE out) {
    std::string prog = program;
    if (!options.workingDir.empty() && prog.find_first_of("/\\") != std::string::npos) {
      // A path with a folder in it keeps meaning the file it meant from the
      // launcher's own folder.
      std::error_code ec;
      auto abs = std::filesystem::absolute(u8path(prog), ec);
      if (!ec) prog = pathString(abs);
    }
    std::wstring cmd = widen(windowsCommandLine(prog, args));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    DWORD flags = 0;
    if (options.hidden) {
      flags |= CREATE_NO_WINDOW;
      si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
      si.StartupInfo.wShowWindow = SW_HIDE;
    }
    BOOL inherit = FALSE;
    std::vector<char> attrStore;
    LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;

    if (out != INVALID_HANDLE_VALUE) {
      si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
      si.StartupInfo.hStdInput = nullptr;
      si.StartupInfo.hStdOutput = out;
      si.StartupInfo.hStdError = out;
      inherit = TRUE;
      // Only this handle goes to the child: without the list it would also
      // get every other inheritable handle of the launcher (sockets among
      // them).
      SIZE_T size = 0;
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      attrStore.resize(size);
      attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
      if (size == 0 || !InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
        attrs = nullptr;
      } else if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &out, sizeof out, nullptr,
                                            nullptr)) {
        DeleteProcThreadAttributeList(attrs);
        attrs = nullptr;
      }
      if (attrs) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
    std::wstring cwd = options.workingDir.empty() ? std::wstring() : options.workingDir.wstring();

    PROCESS_INFORMATION pi{};
    // No application name: CreateProcessW takes the first token of the
    // command line, searching the usual folders and PATH when it is a bare
    // name (system programs are given by full path).
    BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, inherit, flags, nullptr,
                                  cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    DWORD err = started ? 0 : GetLastError();
    if (attrs) DeleteProcThreadAttributeList(attrs);
    if (!started) return makeError("exec: \"" + program + "\": " + systemErrorText(err));
    CloseHandle(pi.hThread);
    Child c;
    c.handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    return c;
  }
};

Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!options.outputFile.empty()) {
    // Inheritable, so the child can write to it; shared, so the player can
    // read the log while the game runs.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    out = CreateFileW(options.outputFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
      return makeError("open " + pathString(options.outputFile) + ": " + systemErrorText(GetLastError()));
  }
  auto child = SpawnAccess::start(program, args, options, out);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return child;
}

Result<ExitCode> runCollecting(const std::string& program, const std::vector<std::string>& args,
                          const SpawnOptions& options, const OutputSink& sink) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return makeError("pipe: " + systemErrorText(GetLastError()));
  // The reading end stays the launcher's alone.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  auto child = SpawnAccess::start(program, args, options, wr);
  // Only the child may hold the writing end, or the reading below never
  // sees the end of the output.
  CloseHandle(wr);
  if (!child) {
    CloseHandle(rd);
    return child.error();
  }
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(rd, buf, sizeof buf, &n, nullptr) || n == 0) break;  // ERROR_BROKEN_PIPE: all writers gone
    sink(std::string_view(buf, n));
  }
  CloseHandle(rd);
  return child->wait();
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

bool processRunning(unsigned long pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
  DWORD code = 0;
  const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  CloseHandle(p);
  return running;
}

std::vector<std::string> commandLineArgs(int, char**) {
  // Split here, not by CommandLineToArgvW: that one call would load shell32
  // and what it pulls in (under Wine about 0.9 MiB) for the process's life.
  return splitWindowsCommandLine(narrow(GetCommandLineW()));
}

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

void loadLibrariesFromSystemOnly() {
  // Later loads by name (the system's own delay-loaded and on-demand DLLs
  // among them) skip the program's folder, where a planted one would win.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace telvo::platform
