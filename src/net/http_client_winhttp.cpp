// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <chrono>
#include <string>

#include "app/version.hpp"
#include "net/http_client.hpp"
#include "platform/env.hpp"
#include "platform/text.hpp"

#ifndef WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL
#define WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL 133
#endif
#ifndef WINHTTP_PROTOCOL_FLAG_HTTP2
#define WINHTTP_PROTOCOL_FLAG_HTTP2 0x1
#endif
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace telvo::net {

namespace {

using platform::narrow;
using platform::widen;

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET x) : h(x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                           nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : "WinHTTP error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

ErrorKind kindOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return ErrorKind::Timeout;
    case ERROR_WINHTTP_REDIRECT_FAILED: return ErrorKind::Other;
    default: return ErrorKind::Network;
  }
}

// The proxy named by the usual variables wins over the system's setting.
std::wstring proxyFromEnvironment(std::wstring& bypass) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    auto v = platform::getEnv(name);
    if (!v || v->empty()) continue;
    std::string p = *v;
    if (auto s = p.find("://"); s != std::string::npos) p = p.substr(s + 3);
    while (!p.empty() && p.back() == '/') p.pop_back();
    for (const char* nb : {"NO_PROXY", "no_proxy"}) {
      if (auto b = platform::getEnv(nb); b && !b->empty()) {
        std::string list = *b;
        for (char& c : list)
          if (c == ',') c = ';';
        bypass = widen(list);
        break;
      }
    }
    return widen(p);
  }
  return {};
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const ClientConfig& cfg) : cfg_(cfg) {
    if (cfg_.userAgent.empty()) cfg_.userAgent = std::string(kUserAgent);
    std::wstring agent = widen(cfg_.userAgent);
    std::wstring bypass;
    std::wstring proxy = proxyFromEnvironment(bypass);
    if (!proxy.empty()) {
      session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                             bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
    }
    if (!session_) session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
    if (!session_)
      session_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    if (session_) {
      DWORD proto = WINHTTP_PROTOCOL_FLAG_HTTP2;
      WinHttpSetOption(session_, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &proto, sizeof proto);
      DWORD conns = static_cast<DWORD>(cfg_.maxIdleConnections);
      WinHttpSetOption(session_, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &conns, sizeof conns);
    }
  }
  ~WinHttpClient() override {
    if (session_) WinHttpCloseHandle(session_);
  }

  Result<ResponseHead> send(const Request& req, const Receiver& rcv) override;

 private:
  ClientConfig cfg_;
  HINTERNET session_ = nullptr;
};

std::string queryString(HINTERNET h, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(h, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(h, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  buf.resize(size / sizeof(wchar_t));
  return narrow(buf);
}

Headers parseRawHeaders(const std::string& raw) {
  Headers out;
  size_t pos = raw.find("\r\n");  // skip the status line
  while (pos != std::string::npos && pos < raw.size()) {
    size_t start = pos + 2;
    size_t end = raw.find("\r\n", start);
    std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    out.emplace_back(line.substr(0, colon), value);
  }
  return out;
}

Result<ResponseHead> WinHttpClient::send(const Request& req, const Receiver& rcv) {
  const std::string prefix = req.method + " " + req.url + ": ";
  auto fail = [&](DWORD code) { return makeError(prefix + errorText(code), kindOf(code)); };
  if (!session_) return fail(GetLastError());

  std::wstring wurl = widen(req.url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &uc))
    return makeError(prefix + "invalid address");
  std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
  std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
  path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  bool secure = uc.nScheme == INTERNET_SCHEME_HTTPS;

  Handle conn(WinHttpConnect(session_, host.c_str(), uc.nPort, 0));
  if (!conn) return fail(GetLastError());
  std::wstring method = widen(req.method);
  Handle h(WinHttpOpenRequest(conn.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!h) return fail(GetLastError());

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  int connectMs = static_cast<int>(duration_cast<milliseconds>(cfg_.connectTimeout).count());
  int receiveMs = static_cast<int>(duration_cast<milliseconds>(cfg_.responseHeaderTimeout).count());
  if (req.timeout) {
    int overall = static_cast<int>(req.timeout->count());
    connectMs = std::min(connectMs, overall);
    receiveMs = std::min(receiveMs, overall);
  }
  WinHttpSetTimeouts(h.h, 0, connectMs, receiveMs, receiveMs);
  DWORD redirects = static_cast<DWORD>(cfg_.maxRedirects);
  WinHttpSetOption(h.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  WinHttpSetOption(h.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  std::wstring headers;
  for (const auto& [k, v] : req.headers) headers += widen(k + ": " + v + "\r\n");
  BOOL sent = WinHttpSendRequest(
      h.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), static_cast<DWORD>(headers.size()),
      req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
      static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0);
  if (!sent || !WinHttpReceiveResponse(h.h, nullptr)) return fail(GetLastError());

  ResponseHead head;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(h.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(GetLastError());
  head.status = static_cast<int>(status);
  head.headers = parseRawHeaders(queryString(h.h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  DWORD urlSize = 0;
  WinHttpQueryOption(h.h, WINHTTP_OPTION_URL, nullptr, &urlSize);
  if (urlSize) {
    std::wstring finalUrl(urlSize / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryOption(h.h, WINHTTP_OPTION_URL, finalUrl.data(), &urlSize)) {
      finalUrl.resize(urlSize / sizeof(wchar_t));
      head.url = narrow(finalUrl);
    }
  }
  if (head.url.empty()) head.url = req.url;
  if (rcv.onHead && !rcv.onHead(head)) return head;
  if (req.method == "HEAD") return head;

  auto started = std::chrono::steady_clock::now();
  std::string buf(64 * 1024, '\0');
  const auto declared = head.contentLength();
  long long total = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(h.h, buf.data(), static_cast<DWORD>(buf.size()), &got)) return fail(GetLastError());
    if (got == 0) {
      // WinHTTP reports a connection closed before the declared length as a
      // normal end; it is a truncated body.
      if (declared && total < *declared) return makeError(prefix + "unexpected EOF", ErrorKind::Network);
      break;
    }
    total += got;
    if (rcv.onData && !rcv.onData(std::string_view(buf.data(), got)))
      return makeError(prefix + "transfer stopped by the receiver", ErrorKind::Aborted);
    if (req.timeout && std::chrono::steady_clock::now() - started > *req.timeout)
      return makeError(prefix + "request timed out", ErrorKind::Timeout);
  }
  return head;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const ClientConfig& config) {
  return std::make_unique<WinHttpClient>(config);
}

}  // namespace telvo::net
