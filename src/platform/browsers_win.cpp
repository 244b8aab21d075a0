// SPDX-License-Identifier: MIT
#include <windows.h>

#include <array>
#include <vector>

#include "core/fs.hpp"
#include "platform/browsers.hpp"
#include "platform/env.hpp"
#include "platform/text_win.hpp"

namespace telvo::platform {

namespace {

struct BrowserRow {
  std::string_view exe;
  std::string_view relPath;  // below a program folder
};

// Most preferred first. Opera GX and Chromium register no App Paths entry of
// their own name, so they are found through their folders only.
constexpr std::array<BrowserRow, 8> kBrowsers = {{
    {"msedge.exe", "Microsoft\\Edge\\Application\\msedge.exe"},
    {"chrome.exe", "Google\\Chrome\\Application\\chrome.exe"},
    {"browser.exe", "Yandex\\YandexBrowser\\Application\\browser.exe"},
    {"brave.exe", "BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
    {"vivaldi.exe", "Vivaldi\\Application\\vivaldi.exe"},
    {"opera.exe", "Programs\\Opera\\opera.exe"},
    {"launcher.exe", "Programs\\Opera GX\\launcher.exe"},
    {"chromium.exe", "Chromium\\Application\\chrome.exe"},
}};

constexpr std::array<std::string_view, 4> kProgramFolderVars = {
    "ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA", "ProgramW6432"};

bool looksUpRegistry(std::string_view exe) { return exe != "launcher.exe" && exe != "chromium.exe"; }

}  // namespace

std::string regAppPath(RegistryRoot root, std::string_view exe) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(exe);
  HKEY h = nullptr;
  if (RegOpenKeyExW(root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key.c_str(), 0,
                    KEY_READ, &h) != ERROR_SUCCESS)
    return {};
  DWORD size = 0;
  if (RegQueryValueExW(h, nullptr, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    RegCloseKey(h);
    return {};
  }
  // The value may be of any type and length, and may change between the two
  // calls; the second call is told the buffer's real size in bytes, so it
  // fails rather than writes past it, and only the units it filled are read.
  std::vector<wchar_t> buf(size / 2 + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  LSTATUS rc = RegQueryValueExW(h, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &got);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return {};
  size_t units = std::min<size_t>(got / sizeof(wchar_t), buf.size());
  std::wstring_view text(buf.data(), units);
  if (auto zero = text.find(L'\0'); zero != std::wstring_view::npos) text = text.substr(0, zero);
  std::string path = narrow(text);
  size_t first = path.find_first_not_of('"');
  if (first == std::string::npos) return {};
  size_t last = path.find_last_not_of('"');
  return path.substr(first, last - first + 1);
}

std::string candidateKey(const std::filesystem::path& p) {
  std::wstring w = p.lexically_normal().wstring();
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return narrow(w);
}

std::vector<std::filesystem::path> browserCandidates() {
  std::vector<std::filesystem::path> folders;
  for (auto var : kProgramFolderVars) {
    auto v = getEnv(var);
    if (v && !v->empty()) folders.push_back(u8path(*v));
  }
  CandidateList list;
  for (const auto& row : kBrowsers) {
    for (const auto& f : folders) list.offer(f / u8path(row.relPath));
    if (looksUpRegistry(row.exe)) {
      list.offer(u8path(regAppPath(RegistryRoot::CurrentUser, row.exe)));
      list.offer(u8path(regAppPath(RegistryRoot::LocalMachine, row.exe)));
    }
  }
  return list.paths();
}

}  // namespace telvo::platform
