// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <mutex>
#include <string>
#include <thread>

#include "core/build_info.hpp"
#include "core/log.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "platform/env.hpp"
#include "platform/text_win.hpp"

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

// Enforces a request's overall limit: closing a request handle from another
// thread is how a blocked synchronous WinHTTP call is cancelled. The closing
// is done by the alarms the client was given, or else by a thread of the
// request's own.
class Deadline {
 public:
  Deadline(HINTERNET request, std::chrono::steady_clock::time_point at, const Alarms& alarms)
      : state_(std::make_shared<State>()) {
    state_->request = request;
    auto fire = [s = state_] {
      std::lock_guard lk(s->mu);
      if (s->done) return;
      s->fired = true;
      WinHttpCloseHandle(s->request);
    };
    if (alarms) {
      alarms(at, std::move(fire));
      return;
    }
    timer_ = std::thread([s = state_, at, fire] {
      {
        std::unique_lock lk(s->mu);
        if (s->cv.wait_until(lk, at, [&] { return s->done; })) return;
      }
      fire();
    });
  }
  ~Deadline() {
    {
      std::lock_guard lk(state_->mu);
      state_->done = true;
    }
    state_->cv.notify_all();
    if (timer_.joinable()) timer_.join();
  }
  // After the request is finished with: true when the timer closed the handle
  // (the owner must then not close it again).
  bool fired() {
    std::lock_guard lk(state_->mu);
    state_->done = true;
    return state_->fired;
  }

 private:
  // Shared with an alarm that may come after the request is over.
  struct State {
    HINTERNET request = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  std::thread timer_;
};

// A failed option call is logged once per process and option: a system that
// lacks an option lacks it for every request, and the log must not fill up.
void optionFailed(std::atomic<bool>& logged, std::string_view what) {
  const DWORD code = GetLastError();
  if (!logged.exchange(true)) logf("winhttp: {}: {}", what, platform::systemErrorText(code, L"winhttp.dll"));
}

std::atomic<bool> g_http2Logged{false}, g_connsLogged{false}, g_timeoutsLogged{false}, g_headerWaitLogged{false},
    g_redirectsLogged{false};

ErrorKind kindOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return ErrorKind::Timeout;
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
    if (!session_) {
      logf("winhttp: no session: {}", platform::systemErrorText(GetLastError(), L"winhttp.dll"));
      return;
    }
    // Both are improvements only: without them requests go over HTTP/1.1
    // and the system's default number of connections.
    DWORD proto = WINHTTP_PROTOCOL_FLAG_HTTP2;
    if (!WinHttpSetOption(session_, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &proto, sizeof proto))
      optionFailed(g_http2Logged, "HTTP/2");
    DWORD conns = static_cast<DWORD>(cfg_.maxIdleConnections);
    if (!WinHttpSetOption(session_, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &conns, sizeof conns))
      optionFailed(g_connsLogged, "connections per server");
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

// WinHTTP's own redirect handling neither reports the final address on every
// system nor lets us bound the count exactly, so redirects are followed here.
Result<ResponseHead> WinHttpClient::send(const Request& original, const Receiver& rcv) {
  Request req = original;
  auto started = std::chrono::steady_clock::now();
  for (int hop = 0;; ++hop) {
    const std::string prefix = original.method + " " + req.url + ": ";
    auto fail = [&](DWORD code) { return makeError(prefix + platform::systemErrorText(code, L"winhttp.dll"), kindOf(code)); };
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
    if (auto hash = path.find(L'#'); hash != std::wstring::npos) path.resize(hash);
    if (path.empty()) path = L"/";
    bool secure = uc.nScheme == INTERNET_SCHEME_HTTPS;

    Handle conn(WinHttpConnect(session_, host.c_str(), uc.nPort, 0));
    if (!conn) return fail(GetLastError());
    std::wstring method = widen(req.method);
    Handle h(WinHttpOpenRequest(conn.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!h) return fail(GetLastError());
    std::optional<Deadline> deadline;
    if (req.timeout) {
      try {
        deadline.emplace(h.h, started + *req.timeout, cfg_.alarms);
      } catch (const std::system_error& e) {
        // A request with a limit must not run without one.
        return makeError(prefix + "no timer for the time limit: " + e.what());
      }
    }
    // Every way out of this hop passes here: a handle the timer closed is not
    // closed again, and any failure after the timer fired is a time-out.
    auto finish = [&](Result<ResponseHead> r) -> Result<ResponseHead> {
      if (deadline && deadline->fired()) {
        h.h = nullptr;
        return makeError(prefix + "request timed out", ErrorKind::Timeout);
      }
      return r;
    };

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    int connectMs = static_cast<int>(duration_cast<milliseconds>(cfg_.connectTimeout).count());
    int headerMs = static_cast<int>(duration_cast<milliseconds>(cfg_.responseHeaderTimeout).count());
    int receiveMs = headerMs;
    if (req.timeout) {
      auto left = *req.timeout - duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
      int overall = static_cast<int>(std::max<long long>(1, left.count()));
      connectMs = std::min(connectMs, overall);
      headerMs = std::min(headerMs, overall);
      receiveMs = std::min(receiveMs, overall);
    }
    if (!WinHttpSetTimeouts(h.h, 0, connectMs, receiveMs, receiveMs)) optionFailed(g_timeoutsLogged, "time-outs");
    DWORD headerWait = static_cast<DWORD>(headerMs);
    if (!WinHttpSetOption(h.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof headerWait))
      optionFailed(g_headerWaitLogged, "response header time-out");
    // Should this fail, WinHTTP follows redirects itself: the final address
    // and the exact limit are then its own.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(h.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
      optionFailed(g_redirectsLogged, "own redirects");

    std::wstring headers;
    for (const auto& [k, v] : req.headers) headers += widen(k + ": " + v + "\r\n");
    BOOL sent = WinHttpSendRequest(
        h.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), static_cast<DWORD>(headers.size()),
        req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
        static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0);
    if (!sent || !WinHttpReceiveResponse(h.h, nullptr)) return finish(fail(GetLastError()));

    ResponseHead head;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(h.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return finish(fail(GetLastError()));
    head.status = static_cast<int>(status);
    head.headers = parseRawHeaders(queryString(h.h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    head.url = req.url;

    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (auto loc = head.header("Location"); redirect && req.followRedirects && loc && !loc->empty()) {
      if (hop >= cfg_.maxRedirects)
        return finish(makeError(prefix + "stopped after " + std::to_string(cfg_.maxRedirects) + " redirects"));
      if (auto r = finish(head); !r) return r;
      req.url = resolveURL(req.url, *loc);
      // As browsers do: 303, and 301/302 after a POST, continue as a plain GET.
      if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
        req.method = "GET";
        req.body.clear();
      }
      continue;
    }

    if (rcv.onHead && !rcv.onHead(head)) return finish(head);
    if (req.method == "HEAD") return finish(head);

    std::string buf(64 * 1024, '\0');
    const auto declared = head.contentLength();
    long long total = 0;
    for (;;) {
      // Only what has arrived is asked for: a read of a whole buffer may wait
      // until it is full (Wine's does), and a body trickled a byte at a time
      // would then never come back to the time limit. The wait for the next
      // bytes is cut to what is left of the limit, and the limit is checked
      // between reads as well as by the timer.
      if (req.timeout) {
        const auto left = *req.timeout - duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        if (left.count() <= 0) return finish(makeError(prefix + "request timed out", ErrorKind::Timeout));
        DWORD wait = static_cast<DWORD>(std::min<long long>(left.count(), receiveMs));
        (void)WinHttpSetOption(h.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
      }
      DWORD ready = 0;
      if (!WinHttpQueryDataAvailable(h.h, &ready)) return finish(fail(GetLastError()));
      DWORD got = 0;
      if (ready > 0 &&
          !WinHttpReadData(h.h, buf.data(), std::min<DWORD>(ready, static_cast<DWORD>(buf.size())), &got))
        return finish(fail(GetLastError()));
      if (got == 0) {
        // WinHTTP reports a connection closed before the declared length as a
        // normal end; it is a truncated body.
        if (declared && total < *declared) return finish(makeError(prefix + "unexpected EOF", ErrorKind::Network));
        break;
      }
      total += got;
      if (rcv.onData && !rcv.onData(std::string_view(buf.data(), got)))
        return finish(makeError(prefix + "transfer stopped by the receiver", ErrorKind::Aborted));
    }
    return finish(head);
  }
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const ClientConfig& config) {
  return std::make_unique<WinHttpClient>(config);
}

}  // namespace telvo::net
