// SPDX-License-Identifier: MIT
#include "pack/download.hpp"

#include <fmt/format.h>

#include <cctype>
#include <system_error>
#include <thread>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "crypto/digest.hpp"
#include "net/http_client.hpp"
#include "platform/file.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

// The attempt reads the body in pieces no larger than this.
constexpr size_t kChunk = 64 * 1024;

Sleep realSleep() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

}  // namespace

bool sameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool isHexDigest(std::string_view s, size_t digits) {
  return s.size() == digits && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

namespace {

std::string fileDigest(const fs::path& path, crypto::Algorithm alg) {
  auto f = platform::File::openRead(path);
  if (!f) return {};
  crypto::Digest d(alg);
  char buf[kChunk];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return {};
    if (*n == 0) break;
    d.update(buf, *n);
  }
  return d.finishHex();
}

}  // namespace

std::string fileSHA1(const fs::path& path) { return fileDigest(path, crypto::Algorithm::SHA1); }
std::string fileSHA256(const fs::path& path) { return fileDigest(path, crypto::Algorithm::SHA256); }

Downloader::Downloader(net::HttpClient& http, Sleep sleep)
    : http_(http), sleep_(sleep ? std::move(sleep) : realSleep()) {}

Result<void> Downloader::downloadOnce(const std::string& url, const fs::path& dst, std::string_view sha,
                                      const Progress& progress, std::string_view sha256) const {
  std::error_code ec;
  const fs::path dir = dst.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return makeError("mkdir " + pathString(dir) + ": " + ec.message());
  }

  net::Request req;
  req.url = url;
  req.headers = {{"User-Agent", std::string(kUserAgent)}};

  fs::path tmp = dst;
  tmp += ".part";
  platform::File file;
  crypto::Digest digest(crypto::Algorithm::SHA1);
  // Only computed for jobs that name one: most files carry a SHA-1 alone.
  std::optional<crypto::Digest> digest256;
  if (!sha256.empty()) digest256.emplace(crypto::Algorithm::SHA256);
  std::optional<Error> localError;  // a file error or the body limit, not the transport's
  bool overLimit = false;
  std::int64_t received = 0;

  net::Receiver rcv;
  rcv.onHead = [&](const net::ResponseHead& head) {
    if (head.status != 200) return false;
    auto f = platform::File::create(tmp, 0666);
    if (!f) {
      localError = f.error();
      return false;
    }
    file = std::move(f).value();
    return true;
  };
  rcv.onData = [&](std::string_view data) {
    while (!data.empty()) {
      std::string_view piece = data.substr(0, kChunk);
      data.remove_prefix(piece.size());
      received += static_cast<std::int64_t>(piece.size());
      if (received > bodyLimit) {
        overLimit = true;
        localError = makeError(fmt::format("GET {}: response body larger than {} bytes", url, bodyLimit));
        return false;
      }
      if (auto w = file.write(piece.data(), piece.size()); !w) {
        localError = w.error();
        return false;
      }
      digest.update(piece);
      if (digest256) digest256->update(piece);
      if (progress) progress(static_cast<std::int64_t>(piece.size()));
    }
    return true;
  };

  auto head = http_.send(req, rcv);
  if (localError) {
    (void)file.close();
    // A body past the limit is not worth keeping for anything.
    if (overLimit) fs::remove(tmp, ec);
    return *localError;
  }
  if (!head) {
    // A broken body: the partial ".part" stays until the next attempt
    // truncates it; the destination is untouched.
    (void)file.close();
    return head.error();
  }
  if (head->status == 404) return makeError("HTTP 404", ErrorKind::NotFound);
  if (head->status != 200) return makeError(fmt::format("HTTP {}", head->status));
  if (!file.isOpen()) return makeError("GET " + url + ": no body");  // cannot happen: onHead saw the 200
  if (auto c = file.close(); !c) return c.error();
  if ((!sha.empty() && !sameDigest(digest.finishHex(), sha)) ||
      (digest256 && !sameDigest(digest256->finishHex(), sha256))) {
    fs::remove(tmp, ec);
    return makeError("неверная контрольная сумма");
  }
  // One step: until the rename succeeds the old file stays whole, and a
  // failed rename leaves it as it was.
  if (auto r = platform::renameReplacing(tmp, dst); !r) {
    fs::remove(tmp, ec);
    return r;
  }
  return {};
}

Result<void> Downloader::download(const std::string& url, const fs::path& dst, std::string_view sha,
                                  const Progress& progress, std::string_view sha256) const {
  if ((!sha.empty() || !sha256.empty()) && telvo::exists(dst) && (sha.empty() || sameDigest(fileSHA1(dst), sha)) &&
      (sha256.empty() || sameDigest(fileSHA256(dst), sha256)))
    return {};
  Error last;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) sleep_(std::chrono::seconds(2 * attempt));
    auto r = downloadOnce(url, dst, sha, progress, sha256);
    if (r) return {};
    last = r.error();
    logLine(fmt::format("download {}: {}", url, last.message));
    if (last.kind == ErrorKind::NotFound) break;
  }
  // Connection trouble keeps its kind through the wrapping, so that callers
  // can tell it apart whatever language the system words it in; a 404 does
  // not: the file as a whole was not refused, only one address.
  const bool connection = last.kind == ErrorKind::Timeout || last.kind == ErrorKind::Network;
  const ErrorKind kind = connection ? last.kind : ErrorKind::Other;
  return makeError(fmt::format("не удалось скачать {}: {}", pathString(dst.filename()), last.message), kind);
}

Result<void> Downloader::downloadJob(const Progress& progress, const dlJob& job) const {
  auto r = download(job.URL, job.Dst, job.SHA, progress, job.SHA256);
  for (const auto& alt : job.Alt) {
    if (r) break;
    logLine("пробую запасной адрес " + alt);
    r = download(alt, job.Dst, job.SHA, progress, job.SHA256);
  }
  return r;
}

}  // namespace telvo::pack
