// SPDX-License-Identifier: MIT
#pragma once
// The download engine: every file the launcher fetches goes through here.
// A body streams into a partial file beside the destination, named for this
// writer ("<destination>.<process id>.<counter>.part", so that two launchers
// on one folder never share one), while its SHA-1 (and, when the job names
// one, its SHA-256) is computed; only a complete body with the expected
// digests, flushed to the disk, replaces the destination. An attempt after a
// dropped connection continues the partial file with a Range request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "net/get_json.hpp"
#include "core/result.hpp"
#include "pack/stale_parts.hpp"
#include "platform/replace_file.hpp"

namespace telvo {
class Status;
}
namespace telvo::net {
class HttpClient;
}

namespace telvo::pack {

// One download job, made by the caller.
struct dlJob {
  std::string URL;                // primary address
  std::filesystem::path Dst;      // full path of the destination file
  std::string SHA;                // expected SHA-1, 40 hex digits in either case; empty when unknown
  std::int64_t Size = 0;          // expected size in bytes; 0 when unknown
  std::vector<std::string> Alt;   // alternate addresses, tried in order
  // Last and with its own initialiser, so that jobs written as
  // {URL, Dst, SHA, Size, Alt} stay complete without it.
  std::string SHA256{};           // expected SHA-256, 64 hex digits in either case; empty when unknown
  // Set by a caller whose every later start hands this job to downloadAll
  // again, which hashes the file before keeping it: wrong bytes after a
  // power loss are then found and fetched again, and the file is renamed in
  // without a flush (which costs more than its download). A job without a
  // digest, or one that a caller later passes over on its size or presence
  // alone (asset objects), is flushed whatever this says.
  bool Rehashed = false;
};

// Told the length of every chunk written, by every attempt.
using Progress = std::function<void(std::int64_t bytes)>;
// The pause between attempts; tests pass one that only records.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// Lower-case hex SHA-1 of the file's content; empty when the file cannot be
// opened or read to the end (so it never equals a real digest).
std::string fileSHA1(const std::filesystem::path& path);
// The same for SHA-256.
std::string fileSHA256(const std::filesystem::path& path);

class Downloader {
 public:
  // http is the shared client and must outlive the downloader. Without a
  // sleep function the pauses are real.
  explicit Downloader(net::HttpClient& http, Sleep sleep = {});

  // One file: skipped without network access when it already has the expected
  // digests (sha is SHA-1, sha256 SHA-256; an empty one is not checked, and
  // with both empty there is no skip); otherwise up to four attempts with
  // pauses of 2, 4 and 6 s, none after a 404. Fails with
  // "не удалось скачать <file name>: <last error>", of the last error's kind
  // when that was Timeout or Network, else of kind Other.
  Result<void> download(const std::string& url, const std::filesystem::path& dst, std::string_view sha,
                        const Progress& progress = {}, std::string_view sha256 = {}) const;
  // A small document (a version description, an asset index): as
  // download, but all attempts together end within `within`, so that one
  // trickled a byte at a time cannot hold a play for hours. Large files keep
  // the stall limit alone, and resume.
  Result<void> downloadDocument(const std::string& url, const std::filesystem::path& dst, std::string_view sha,
                                std::chrono::milliseconds within = net::kDocumentTimeout) const;
  // One attempt, from byte zero. A 404 gives an error of kind NotFound, text
  // "HTTP 404".
  Result<void> downloadOnce(const std::string& url, const std::filesystem::path& dst, std::string_view sha,
                            const Progress& progress = {}, std::string_view sha256 = {}) const;
  // download on the job's URL, then on each alternate until one succeeds.
  Result<void> downloadJob(const Progress& progress, const dlJob& job) const;
  // The whole list on `workers` parallel workers, reporting into status under
  // the stage label. Files already in place are left out first; when nothing
  // is left, status is not touched. The first failure stops handing out jobs,
  // and so does `stop` once set (the files under way are finished).
  Result<void> downloadAll(const std::vector<dlJob>& jobs, int workers, Status& status, const std::string& stage,
                           const std::atomic<bool>* stop = nullptr) const;

  // A body longer than this fails the attempt, so that a server sending
  // without end cannot fill the disk.
  std::int64_t bodyLimit = std::int64_t{4} << 30;

  // The client the downloads go through, for the small requests (metadata)
  // that accompany them.
  net::HttpClient& client() const { return http_; }

 private:
  struct Part;
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  Result<void> fetch(const std::string& url, const std::filesystem::path& dst, std::string_view sha,
                     const Progress& progress, std::string_view sha256, platform::Flush flush,
                     Deadline deadline = {}) const;
  Result<void> attempt(const std::string& url, const std::filesystem::path& dst, std::string_view sha,
                       const Progress& progress, std::string_view sha256, Part& part, platform::Flush flush,
                       Deadline deadline) const;

  net::HttpClient& http_;
  Sleep sleep_;
};

// The partial file name a download of dst uses in this process: unique to the
// writer, and recognisable by removeStaleParts.
std::filesystem::path partNameFor(const std::filesystem::path& dst);


// True when a and b are equal ignoring ASCII letter case (digests).
bool sameDigest(std::string_view a, std::string_view b);
// True when s is a digest of `digits` hex digits, in either case.
bool isHexDigest(std::string_view s, size_t digits);

}  // namespace telvo::pack
