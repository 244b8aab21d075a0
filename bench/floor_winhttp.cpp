// SPDX-License-Identifier: MIT
// The least a Windows program that does what the launcher's process does
// holds in memory: it loads the same system libraries, fetches one address
// through WinHTTP, opens a SHA-1 provider and a listening loopback socket,
// and prints its peak working set in KiB. Under Wine this is mostly Wine's
// own runtime; bench/run prints it beside the Windows build's footprint.
//   telvo-floor-winhttp.exe URL
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

// Threads of this process.
static int ownThreads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 1;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  int n = 0;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvo-floor-winhttp URL\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(s, 16);
  BCRYPT_ALG_HANDLE sha1 = nullptr;
  BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0);

  URL_COMPONENTS u{};
  u.dwStructSize = sizeof u;
  wchar_t host[256], path[2048];
  u.lpszHostName = host;
  u.dwHostNameLength = 256;
  u.lpszUrlPath = path;
  u.dwUrlPathLength = 2048;
  bool ok = WinHttpCrackUrl(argv[1], 0, 0, &u);
  HINTERNET session = WinHttpOpen(L"telvo-floor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
  HINTERNET conn = ok ? WinHttpConnect(session, host, u.nPort, 0) : nullptr;
  HINTERNET req = conn ? WinHttpOpenRequest(conn, L"GET", path, nullptr, nullptr, nullptr,
                                            u.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                       : nullptr;
  ok = req && WinHttpSendRequest(req, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(req, nullptr);
  char buf[8192];
  DWORD got = 0;
  while (ok && WinHttpReadData(req, buf, sizeof buf, &got) && got) {
  }
  WinHttpCloseHandle(req);
  WinHttpCloseHandle(conn);
  WinHttpCloseHandle(session);
  if (!ok) {
    std::fprintf(stderr, "telvo-floor-winhttp: the request failed (%lu)\n", GetLastError());
    return 1;
  }
  // A connection kept alive is WinHTTP's to close: Wine's WinHTTP starts a
  // pool thread for that once the body is read, which ends with the
  // connection half a minute later. A program that lives on, as the
  // launcher does, pays for both, the thread and its end: waited for here,
  // a minute at most.
  Sleep(1000);
  for (int i = 0; i < 120 && ownThreads() > 1; ++i) Sleep(500);
  Sleep(500);
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  std::printf("%llu\n", static_cast<unsigned long long>(pmc.PeakWorkingSetSize / 1024));
  closesocket(s);
  return 0;
}
