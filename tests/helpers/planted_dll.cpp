// SPDX-License-Identifier: MIT
// Windows only: a DLL copied beside a program under a system DLL's name, as
// a hostile download would. Once loaded it appends its own file name to the
// file named by PLANTED_DLL_OUT, so a test sees that it was used. It exports
// nothing the system's DLL does.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t out[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"PLANTED_DLL_OUT", out, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  wchar_t name[MAX_PATH];
  const DWORD len = GetModuleFileNameW(self, name, MAX_PATH);
  HANDLE f = CreateFileW(out, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return TRUE;
  char text[MAX_PATH * 3 + 2];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(len), text, sizeof text - 2, nullptr, nullptr);
  if (bytes < 0) bytes = 0;
  text[bytes++] = '\n';
  DWORD written = 0;
  WriteFile(f, text, static_cast<DWORD>(bytes), &written, nullptr);
  CloseHandle(f);
  return TRUE;
}
