// SPDX-License-Identifier: MIT
#include <windows.h>

#include "platform/env.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {

std::optional<std::string> getEnv(std::string_view name) {
  std::wstring wname = widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got >= n) return std::string();  // changed under us; treat as empty
  buf.resize(got);
  return narrow(buf);
}

void setEnv(std::string_view name, std::string_view value) {
  std::wstring wname = widen(name);
  if (value.empty()) {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  } else {
    SetEnvironmentVariableW(wname.c_str(), widen(value).c_str());
  }
}

}  // namespace telvo::platform
