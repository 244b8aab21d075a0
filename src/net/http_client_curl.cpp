// SPDX-License-Identifier: MIT
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/build_info.hpp"
#include "net/http_client.hpp"

namespace telvo::net {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl keeps its connections in the easy handle; a connection cache shared
// between threads through a share object is not supported (libcurl's
// known-bugs list). So each transfer borrows an easy handle from a pool and
// gives it back afterwards: a handle, with its cache of live connections,
// serves one thread at a time, and the next request on any thread reuses its
// connections. Only the DNS cache and TLS sessions are shared, which libcurl
// supports across threads with the locks below.
class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const ClientConfig& cfg) : cfg_(cfg) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (cfg_.userAgent.empty()) cfg_.userAgent = std::string(kUserAgent);
    share_ = curl_share_init();
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~CurlClient() override {
    // Handles come back from other threads; taking them under the pool's
    // lock orders their return before the clean-up.
    std::vector<CURL*> idle;
    {
      std::lock_guard lk(poolMu_);
      idle.swap(idle_);
    }
    for (CURL* e : idle) curl_easy_cleanup(e);
    if (share_) curl_share_cleanup(share_);
  }

  Result<ResponseHead> send(const Request& req, const Receiver& rcv) override;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlClient*>(self)->locks_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlClient*>(self)->locks_[data % kLocks].unlock();
  }

  // An idle handle with its live connections, or a new one; nullptr when
  // libcurl cannot make one.
  CURL* borrow() {
    {
      std::lock_guard lk(poolMu_);
      if (!idle_.empty()) {
        CURL* e = idle_.back();
        idle_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  void giveBack(CURL* e) {
    // No option may keep pointing at the finished transfer's stack while the
    // handle waits.
    curl_easy_reset(e);
    {
      std::lock_guard lk(poolMu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(e);
        return;
      }
    }
    curl_easy_cleanup(e);
  }

  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  // More than the download workers, so a burst of parallel transfers finds
  // its connections again on the next one.
  static constexpr size_t kMaxIdleHandles = 16;
  ClientConfig cfg_;
  CURLSH* share_ = nullptr;
  std::mutex locks_[kLocks];
  std::mutex poolMu_;
  std::vector<CURL*> idle_;
};

struct Transfer {
  const Receiver* rcv = nullptr;
  CURL* easy = nullptr;
  ResponseHead head;
  bool headDelivered = false;
  bool skipBody = false;   // the receiver declined the body: not an error
  bool aborted = false;    // the receiver stopped the body: an error
  Clock::time_point headerDeadline;
  // Once a status line is in, the rest must keep moving.
  std::chrono::milliseconds stallTimeout{};
  curl_off_t lastBytes = -1;
  Clock::time_point lastMove{};
  bool stalled = false;
  std::chrono::seconds hopAllowance{};
  int lastStatus = 0;
  bool headerTimedOut = false;
  bool finalHeadIn = false;  // a response's head ended that is no redirect

  // The head of the final response is only known once its body starts or the
  // transfer ends; intermediate redirect responses never reach the receiver.
  bool deliverHead() {
    if (headDelivered) return !skipBody;
    headDelivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    if (url) head.url = url;
    if (rcv->onHead && !rcv->onHead(head)) skipBody = true;
    return !skipBody;
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response starts (the first, or one after a redirect): its status
    // line is in, so the header time-out is met for this hop.
    t->head.headers.clear();
    t->lastStatus = 0;
    if (auto sp = line.find(' '); sp != std::string_view::npos && line.size() >= sp + 4)
      t->lastStatus = (line[sp + 1] - '0') * 100 + (line[sp + 2] - '0') * 10 + (line[sp + 3] - '0');
    t->headerDeadline = Clock::time_point::max();
    t->lastBytes = -1;  // the stall clock starts with this response
  } else if (line.empty()) {
    // End of a redirect's headers: the next hop gets a fresh allowance.
    if (t->lastStatus >= 300 && t->lastStatus < 400) t->headerDeadline = Clock::now() + t->hopAllowance;
    t->finalHeadIn = t->lastStatus >= 200 && (t->lastStatus < 300 || t->lastStatus >= 400);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->head.headers.emplace_back(std::string(name), std::string(value));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->deliverHead()) return 0;
  if (t->rcv->onData && !t->rcv->onData(std::string_view(data, size * n))) {
    t->aborted = true;
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (now > t->headerDeadline) {
    t->headerTimedOut = true;
    return 1;
  }
  // Waiting for a status line has its own limit above; from then on, bytes
  // must keep coming.
  if (t->headerDeadline != Clock::time_point::max()) return 0;
  if (dlnow + ulnow != t->lastBytes) {
    t->lastBytes = dlnow + ulnow;
    t->lastMove = now;
  } else if (now - t->lastMove > t->stallTimeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

Result<ResponseHead> CurlClient::send(const Request& req, const Receiver& rcv) {
  CURL* easy = borrow();
  if (!easy) return makeError("curl: cannot create a transfer");
  Transfer t;
  t.rcv = &rcv;
  t.easy = easy;
  // Time to a status line: connecting and the TLS handshake have their own
  // limits, then the server gets the header time-out to answer.
  t.hopAllowance = cfg_.connectTimeout + cfg_.tlsHandshakeTimeout + cfg_.responseHeaderTimeout;
  t.headerDeadline = Clock::now() + t.hopAllowance;
  t.stallTimeout = cfg_.stallTimeout;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  if (share_) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, cfg_.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  // Only the web's own schemes, as WinHTTP: an address or a redirect must not
  // reach files, mail or other protocols that libcurl also speaks.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(cfg_.maxRedirects));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(cfg_.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(cfg_.keepAliveInterval.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(cfg_.keepAliveInterval.count()));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, static_cast<long>(cfg_.maxIdleConnections));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(cfg_.idleConnectionLifetime.count()));
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // identity or what curl can decode
  if (req.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || !req.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers = curl_slist_append(headers, line.c_str());
  }
  // curl would otherwise send "Expect: 100-continue" and wait on larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  // curl labels every body as a form; a request goes out with the caller's
  // content type or none, as WinHTTP sends it.
  if (!findHeader(req.headers, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(easy);
  // A head that came in whole is the receiver's even when the body then
  // broke off before its first byte, as it is under WinHTTP.
  if (rc == CURLE_OK || t.finalHeadIn) t.deliverHead();
  curl_slist_free_all(headers);
  giveBack(easy);

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.skipBody)) return std::move(t.head);
  std::string prefix = req.method + " " + req.url + ": ";
  if (t.aborted) return makeError(prefix + "transfer stopped by the receiver", ErrorKind::Aborted);
  if (t.headerTimedOut) return makeError(prefix + "timeout awaiting response headers", ErrorKind::Timeout);
  if (t.stalled)
    return makeError(prefix + "no data received for " + std::to_string(cfg_.stallTimeout.count() / 1000) + " s",
                     ErrorKind::Timeout);
  std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  ErrorKind kind = ErrorKind::Network;
  if (rc == CURLE_OPERATION_TIMEDOUT) kind = ErrorKind::Timeout;
  if (rc == CURLE_TOO_MANY_REDIRECTS) kind = ErrorKind::Other;
  return makeError(prefix + msg, kind);
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const ClientConfig& config) {
  return std::make_unique<CurlClient>(config);
}

}  // namespace telvo::net
