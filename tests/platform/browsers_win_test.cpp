// SPDX-License-Identifier: MIT
// Browser discovery on Windows: program folders and the App Paths registry.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "platform/browsers.hpp"
#include "platform/text_win.hpp"
#include "support/env_guard.hpp"
#include "support/sandbox.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;
using support::EnvGuard;
using support::Sandbox;
using support::writeFile;

// App Paths entries written into private keys that stand in for
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE while the test runs, so the test
// neither needs rights on the machine's keys nor leaves anything behind.
class RegistrySandbox {
 public:
  RegistrySandbox() {
    base_ = L"Software\\TelvoTest\\" + std::to_wstring(GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\cu").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cu_,
                    nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\lm").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &lm_,
                    nullptr);
    ok_ = cu_ && lm_ && RegOverridePredefKey(HKEY_CURRENT_USER, cu_) == ERROR_SUCCESS &&
          RegOverridePredefKey(HKEY_LOCAL_MACHINE, lm_) == ERROR_SUCCESS;
  }
  ~RegistrySandbox() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (cu_) RegCloseKey(cu_);
    if (lm_) RegCloseKey(lm_);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TelvoTest");  // fails while another run uses it
  }
  bool ok() const { return ok_; }

  void set(RegistryRoot root, const std::string& exe, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(exe);
    ASSERT_EQ(RegCreateKeyExW(root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                              key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  void setText(RegistryRoot root, const std::string& exe, const std::string& text) {
    std::wstring w = widen(text);
    set(root, exe, REG_SZ, w.c_str(), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }

 private:
  std::wstring base_;
  HKEY cu_ = nullptr, lm_ = nullptr;
  bool ok_ = false;
};

class WindowsBrowsers : public ::testing::Test {
 protected:
  WindowsBrowsers() {
    for (const char* v : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA", "ProgramW6432"}) env.set(v, "");
  }
  std::string make(const std::string& rel) {
    writeFile(box / rel, "MZ");
    return pathString(box / rel);
  }
  std::string dir(const std::string& rel) { return pathString(box / rel); }

  Sandbox box{"browsers-Иван"};
  EnvGuard env;
  RegistrySandbox reg;
};

TEST_F(WindowsBrowsers, EdgeBeforeChrome) {
  ASSERT_TRUE(reg.ok());
  auto chrome = make("pf/Google/Chrome/Application/chrome.exe");
  auto edge = make("pf86/Microsoft/Edge/Application/msedge.exe");
  env.set("ProgramFiles(x86)", dir("pf86"));
  env.set("ProgramFiles", dir("pf"));
  auto got = browserCandidates();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(candidateKey(got[0]), candidateKey(u8path(edge)));
  EXPECT_EQ(candidateKey(got[1]), candidateKey(u8path(chrome)));

  // Edge known only to the registry still comes first.
  env.set("ProgramFiles(x86)", "");
  reg.setText(RegistryRoot::LocalMachine, "msedge.exe", edge);
  got = browserCandidates();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(pathString(got[0]), edge);
  EXPECT_EQ(candidateKey(got[1]), candidateKey(u8path(chrome)));
}

TEST_F(WindowsBrowsers, OneBrowserFoundThreeWaysAppearsOnce) {
  ASSERT_TRUE(reg.ok());
  auto chrome = make("Program Files/Google/Chrome/Application/chrome.exe");
  // On a 64-bit system ProgramFiles and ProgramW6432 name the same folder,
  // and App Paths may spell it differently again.
  env.set("ProgramFiles", dir("Program Files"));
  env.set("ProgramW6432", dir("PROGRAM FILES") + "\\");
  reg.setText(RegistryRoot::CurrentUser, "chrome.exe", "\"" + chrome + "\"");
  std::string odd = chrome;
  for (auto& c : odd)
    if (c == '\\') c = '/';
  reg.setText(RegistryRoot::LocalMachine, "chrome.exe", odd);
  auto got = browserCandidates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(pathString(got[0]), pathString(u8path(dir("Program Files")) / u8path("Google\\Chrome\\Application\\chrome.exe")));
}

TEST_F(WindowsBrowsers, QuotedRegistryValueIsUsedWithoutQuotes) {
  ASSERT_TRUE(reg.ok());
  auto brave = make("elsewhere/Brave Browser/brave.exe");
  reg.setText(RegistryRoot::CurrentUser, "brave.exe", "\"" + brave + "\"");
  EXPECT_EQ(regAppPath(RegistryRoot::CurrentUser, "brave.exe"), brave);
  EXPECT_EQ(regAppPath(RegistryRoot::LocalMachine, "brave.exe"), "");
  auto got = browserCandidates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(pathString(got[0]), brave);
}

TEST_F(WindowsBrowsers, OperaGXAndChromiumOnlyThroughProgramFolders) {
  ASSERT_TRUE(reg.ok());
  auto gxElsewhere = make("elsewhere/gx/launcher.exe");
  auto chromiumElsewhere = make("elsewhere/chromium/chromium.exe");
  reg.setText(RegistryRoot::CurrentUser, "launcher.exe", gxElsewhere);
  reg.setText(RegistryRoot::LocalMachine, "chromium.exe", chromiumElsewhere);
  EXPECT_TRUE(browserCandidates().empty());

  auto gx = make("local/Programs/Opera GX/launcher.exe");
  auto chromium = make("pf/Chromium/Application/chrome.exe");
  env.set("LOCALAPPDATA", dir("local"));
  env.set("ProgramFiles", dir("pf"));
  auto got = browserCandidates();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(candidateKey(got[0]), candidateKey(u8path(gx)));
  EXPECT_EQ(candidateKey(got[1]), candidateKey(u8path(chromium)));
}

TEST_F(WindowsBrowsers, RegistryValuesOfAnyTypeAndLength) {
  ASSERT_TRUE(reg.ok());
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    std::string want;
  };
  auto wide = [](std::wstring_view w, bool terminated) {
    const BYTE* p = reinterpret_cast<const BYTE*>(w.data());
    std::vector<BYTE> out(p, p + w.size() * sizeof(wchar_t));
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
  };
  std::vector<Case> cases = {
      {"text without its terminating zero", REG_SZ, wide(L"C:\\x\\chrome.exe", false), "C:\\x\\chrome.exe"},
      {"odd length", REG_SZ, [&] {
         auto d = wide(L"C:\\odd", false);
         d.push_back('!');
         return d;
       }(),
       "C:\\odd"},
      {"one byte", REG_BINARY, {0x41}, ""},
      {"a number", REG_DWORD, {0x43, 0, 0x3a, 0}, "C:"},
      {"text after a zero is ignored", REG_SZ, wide(std::wstring(L"C:\\a\0C:\\b", 9), true), "C:\\a"},
      {"only quotes", REG_SZ, wide(L"\"\"\"", true), ""},
      {"several quotes each side", REG_SZ, wide(L"\"\"C:\\q.exe\"\"", true), "C:\\q.exe"},
      {"unexpanded reference", REG_EXPAND_SZ, wide(L"%ProgramFiles%\\x.exe", true), "%ProgramFiles%\\x.exe"},
      {"Cyrillic", REG_SZ, wide(L"C:\\Пользователи\\Иван\\chrome.exe", true), "C:\\Пользователи\\Иван\\chrome.exe"},
      {"long", REG_SZ, wide(std::wstring(40000, L'a'), false), std::string(40000, 'a')},
      {"empty", REG_SZ, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg.set(RegistryRoot::CurrentUser, "vivaldi.exe", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(regAppPath(RegistryRoot::CurrentUser, "vivaldi.exe"), c.want);
  }
  EXPECT_EQ(regAppPath(RegistryRoot::CurrentUser, "opera.exe"), "");  // no key
}

}  // namespace
}  // namespace telvo::platform
