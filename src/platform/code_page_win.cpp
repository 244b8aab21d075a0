// SPDX-License-Identifier: MIT
#include "platform/code_page.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/text_win.hpp"

namespace telvo::platform {

namespace {

// What the system was booted with, which is what every program without a
// manifest of its own gets: "Language for non-Unicode programs", or 65001
// where the system-wide UTF-8 option is on.
unsigned registryCodePage() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return 0;
  wchar_t text[16] = {};
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  const LSTATUS rc = RegQueryValueExW(key, L"ACP", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return 0;
  unsigned cp = 0;
  for (const wchar_t* c = text; *c >= L'0' && *c <= L'9' && cp < 100000; ++c) cp = cp * 10 + (*c - L'0');
  return cp;
}

}  // namespace

unsigned javaCodePage() {
  static const unsigned cp = [] {
    if (unsigned fromRegistry = registryCodePage()) return fromRegistry;
    DWORD fromLocale = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&fromLocale), sizeof fromLocale / sizeof(wchar_t)) &&
        fromLocale != 0)
      return static_cast<unsigned>(fromLocale);
    return static_cast<unsigned>(GetACP());
  }();
  return cp;
}

bool codePageHolds(std::string_view utf8, unsigned cp) {
  if (cp == 0 || cp == CP_UTF8 || utf8.empty()) return true;
  const std::wstring wide = widen(utf8);
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

std::optional<std::string> shortPathName(std::string_view path) {
  std::wstring head = widen(path);
  std::replace(head.begin(), head.end(), L'/', L'\\');
  std::wstring rest;  // what does not exist yet, with its leading backslash
  for (;;) {
    const DWORD need = GetShortPathNameW(head.c_str(), nullptr, 0);
    if (need > 0) {
      std::wstring out(need, L'\0');
      const DWORD got = GetShortPathNameW(head.c_str(), out.data(), need);
      if (got == 0 || got >= need) return std::nullopt;
      out.resize(got);
      if (!rest.empty() && !out.empty() && out.back() == L'\\') rest.erase(0, 1);
      return narrow(out + rest);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return std::nullopt;
    // Up one folder; "C:\" and "\\server\share" are as far up as it goes.
    const size_t cut = head.find_last_of(L'\\');
    const bool unc = head.compare(0, 2, L"\\\\") == 0;
    if (cut == std::wstring::npos || (head.size() == 3 && head[1] == L':') || (unc && cut <= head.find(L'\\', 2)))
      return std::nullopt;
    rest.insert(0, head, cut, std::wstring::npos);
    head.resize(cut);
    if (head.size() == 2 && head[1] == L':') head += L'\\';
  }
}

}  // namespace telvo::platform
