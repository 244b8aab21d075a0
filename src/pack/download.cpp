// SPDX-License-Identifier: MIT
#include "pack/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <system_error>
#include <thread>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "crypto/digest.hpp"
#include "net/http_client.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"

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

fs::path partNameFor(const fs::path& dst) { return platform::tempNameBeside(dst, ".part"); }

std::string fileSHA1(const fs::path& path) { return fileDigest(path, crypto::Algorithm::SHA1); }
std::string fileSHA256(const fs::path& path) { return fileDigest(path, crypto::Algorithm::SHA256); }

Downloader::Downloader(net::HttpClient& http, Sleep sleep)
    : http_(http), sleep_(sleep ? std::move(sleep) : realSleep()) {}

// What one download keeps between its attempts: its partial file, and the
// validator of the response that filled it, so that a continuation is only
// accepted for the same content.
struct Downloader::Part {
  fs::path tmp;
  std::string validator;  // a strong ETag or a Last-Modified date; empty when none was given
};

namespace {

// "bytes <first>-<last>/<total or *>" → first and, when given, total.
bool parseContentRange(std::string_view v, std::uint64_t& first, std::optional<std::uint64_t>& total) {
  auto num = [](std::string_view& s, std::uint64_t& out) {
    size_t i = 0;
    out = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (out > (UINT64_MAX - 9) / 10) return false;
      out = out * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    s.remove_prefix(i);
    return i > 0;
  };
  if (!v.starts_with("bytes ")) return false;
  v.remove_prefix(6);
  std::uint64_t last = 0;
  if (!num(v, first) || !v.starts_with('-')) return false;
  v.remove_prefix(1);
  if (!num(v, last) || last < first || !v.starts_with('/')) return false;
  v.remove_prefix(1);
  if (v == "*") return true;
  std::uint64_t t = 0;
  if (!num(v, t) || !v.empty() || t <= last) return false;
  total = t;
  return true;
}

// A validator that names one exact content: a strong ETag, else the date.
std::string validatorOf(const net::ResponseHead& head) {
  if (auto etag = head.header("ETag"); etag && !etag->starts_with("W/") && !etag->empty()) return *etag;
  if (auto date = head.header("Last-Modified")) return *date;
  return {};
}

// Feeds the first n bytes of the file to the digests.
Result<void> hashPrefix(const fs::path& file, std::uint64_t n, crypto::Digest& d1,
                        std::optional<crypto::Digest>& d256) {
  auto f = platform::File::openRead(file);
  if (!f) return f.error();
  std::vector<char> buf(kChunk);
  std::uint64_t done = 0;
  while (done < n) {
    auto got = f->read(buf.data(), static_cast<size_t>(std::min<std::uint64_t>(buf.size(), n - done)));
    if (!got) return got.error();
    if (*got == 0) return makeError("read " + pathString(file) + ": file shorter than expected");
    d1.update(std::string_view(buf.data(), *got));
    if (d256) d256->update(std::string_view(buf.data(), *got));
    done += *got;
  }
  return {};
}

}  // namespace

Result<void> Downloader::downloadOnce(const std::string& url, const fs::path& dst, std::string_view sha,
                                      const Progress& progress, std::string_view sha256) const {
  Part part{partNameFor(dst), {}};
  auto r = attempt(url, dst, sha, progress, sha256, part, platform::Flush::Content, {});
  (void)platform::removeFile(part.tmp);
  return r;
}

Result<void> Downloader::attempt(const std::string& url, const fs::path& dst, std::string_view sha,
                                 const Progress& progress, std::string_view sha256, Part& part,
                                 platform::Flush flush, Deadline deadline) const {
  std::error_code ec;
  const fs::path dir = dst.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return makeError("mkdir " + pathString(dir) + ": " + ec.message());
  }

  net::Request req;
  req.url = url;
  req.headers = {{"User-Agent", std::string(kUserAgent)}};
  if (deadline)
    req.timeout = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(
                                                             *deadline - std::chrono::steady_clock::now()));
  // What an earlier attempt of this download left: continued only when the
  // server proves it sends the rest of the same content.
  std::uint64_t have = 0;
  if (auto sz = fs::file_size(part.tmp, ec); !ec) have = sz;
  if (have > 0) {
    req.headers.emplace_back("Range", fmt::format("bytes={}-", have));
    if (!part.validator.empty()) req.headers.emplace_back("If-Range", part.validator);
  }

  const fs::path& tmp = part.tmp;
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
    if (head.status == 206 && have > 0) {
      std::uint64_t first = 0;
      std::optional<std::uint64_t> total;
      const auto range = head.header("Content-Range");
      const std::string v = validatorOf(head);
      // A continuation from elsewhere, or of another content, would splice
      // two files into one: not trusted, the next attempt starts afresh.
      if (!range || !parseContentRange(*range, first, total) || first != have ||
          (!part.validator.empty() && !v.empty() && v != part.validator)) {
        localError = makeError(fmt::format("GET {}: HTTP 206 with Content-Range {} for bytes from {}", url,
                                           range ? quoteText(*range) : std::string("(none)"), have));
        (void)platform::removeFile(tmp);
        part.validator.clear();
        return false;
      }
      // The digest covers the whole file: the bytes already there first.
      if (auto h = hashPrefix(tmp, have, digest, digest256); !h) {
        localError = h.error();
        return false;
      }
      auto f = platform::File::openAppend(tmp, 0666);
      if (!f) {
        localError = f.error();
        return false;
      }
      file = std::move(f).value();
      received = static_cast<std::int64_t>(have);
      return true;
    }
    if (head.status != 200) return false;
    // A fresh body (also the answer of a server that ignores Range).
    auto f = platform::File::create(tmp, 0666);
    if (!f) {
      localError = f.error();
      return false;
    }
    file = std::move(f).value();
    part.validator = validatorOf(head);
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
    if (overLimit) (void)platform::removeFile(tmp);
    return *localError;
  }
  if (!head) {
    // A broken body: the partial file stays for the next attempt to continue;
    // the destination is untouched.
    (void)file.close();
    return head.error();
  }
  if (head->status == 404) return makeError("HTTP 404", ErrorKind::NotFound);
  if (head->status == 416) {
    // The partial file is no prefix the server knows: start again.
    (void)platform::removeFile(tmp);
    return makeError("HTTP 416");
  }
  if (head->status != 200 && head->status != 206) return makeError(fmt::format("HTTP {}", head->status));
  if (!file.isOpen()) return makeError("GET " + url + ": no body");  // cannot happen: onHead saw the body
  if ((!sha.empty() && !sameDigest(digest.finishHex(), sha)) ||
      (digest256 && !sameDigest(digest256->finishHex(), sha256))) {
    file = platform::File();
    (void)platform::removeFile(tmp);
    return makeError("неверная контрольная сумма");
  }
  // Flushed (unless the file is hashed again before every use), then one
  // rename: until it succeeds the old file stays whole, and a power loss
  // cannot leave the right size with the wrong bytes.
  return platform::placeFile(file, tmp, dst, flush);
}

Result<void> Downloader::download(const std::string& url, const fs::path& dst, std::string_view sha,
                                  const Progress& progress, std::string_view sha256) const {
  return fetch(url, dst, sha, progress, sha256, platform::Flush::Content);
}

Result<void> Downloader::downloadDocument(const std::string& url, const fs::path& dst, std::string_view sha,
                                          std::chrono::milliseconds within) const {
  return fetch(url, dst, sha, {}, {}, platform::Flush::Content, std::chrono::steady_clock::now() + within);
}

Result<void> Downloader::fetch(const std::string& url, const fs::path& dst, std::string_view sha,
                               const Progress& progress, std::string_view sha256, platform::Flush flush,
                               Deadline deadline) const {
  if ((!sha.empty() || !sha256.empty()) && telvo::exists(dst) && (sha.empty() || sameDigest(fileSHA1(dst), sha)) &&
      (sha256.empty() || sameDigest(fileSHA256(dst), sha256)))
    return {};
  Error last;
  Part part{partNameFor(dst), {}};
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      // No attempt begins that the time left could not hold.
      if (deadline && std::chrono::steady_clock::now() + std::chrono::seconds(2 * k) >= *deadline) break;
      sleep_(std::chrono::seconds(2 * k));
    }
    auto r = attempt(url, dst, sha, progress, sha256, part, flush, deadline);
    if (r) return {};
    last = r.error();
    logLine(fmt::format("download {}: {}", url, last.message));
    if (last.kind == ErrorKind::NotFound) break;
  }
  // What the attempts left is of no use to a later download.
  (void)platform::removeFile(part.tmp);
  // Connection trouble keeps its kind through the wrapping, so that callers
  // can tell it apart whatever language the system words it in; a 404 does
  // not: the file as a whole was not refused, only one address.
  const bool connection = last.kind == ErrorKind::Timeout || last.kind == ErrorKind::Network;
  const ErrorKind kind = connection ? last.kind : ErrorKind::Other;
  return makeError(fmt::format("не удалось скачать {}: {}", pathString(dst.filename()), last.message), kind);
}

Result<void> Downloader::downloadJob(const Progress& progress, const dlJob& job) const {
  const bool hashedAgain = job.Rehashed && (!job.SHA.empty() || !job.SHA256.empty());
  const auto flush = hashedAgain ? platform::Flush::None : platform::Flush::Content;
  auto r = fetch(job.URL, job.Dst, job.SHA, progress, job.SHA256, flush);
  for (const auto& alt : job.Alt) {
    if (r) break;
    logLine("пробую запасной адрес " + alt);
    r = fetch(alt, job.Dst, job.SHA, progress, job.SHA256, flush);
  }
  return r;
}

}  // namespace telvo::pack
