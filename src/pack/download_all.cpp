// SPDX-License-Identifier: MIT
// The list runner: filter what is already in place, then hand the rest to a
// fixed number of workers that share the progress record.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/fs.hpp"
#include "core/parallel.hpp"
#include "core/status.hpp"
#include "pack/download.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

// Whether the job still has to run: a job with a digest is done when the
// file has the right size (if known) and digests; one without is done when
// anything is there.
bool needed(const dlJob& j) {
  if (j.SHA.empty() && j.SHA256.empty()) return !telvo::exists(j.Dst);
  // One query answers both "is it there" and "has it the size": whatever
  // file_size cannot measure (nothing, a folder) cannot have the digest.
  std::error_code ec;
  const auto size = fs::file_size(j.Dst, ec);
  if (ec) return true;
  if (j.Size != 0 && (j.Size < 0 || static_cast<std::uintmax_t>(j.Size) != size)) return true;
  if (!j.SHA.empty() && !sameDigest(fileSHA1(j.Dst), j.SHA)) return true;
  return !j.SHA256.empty() && !sameDigest(fileSHA256(j.Dst), j.SHA256);
}

// Jobs naming one destination must not write one ".part" file at once; they
// share a key and run one after the other on one worker. Case is folded
// because Windows file names ignore it; on POSIX this only serialises more.
std::string destinationKey(const fs::path& p) {
  auto u8 = p.lexically_normal().generic_u8string();
  std::string k(u8.begin(), u8.end());
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

}  // namespace

Result<void> Downloader::downloadAll(const std::vector<dlJob>& jobs, int workers, Status& status,
                                     const std::string& stage, const std::atomic<bool>* stop) const {
  const size_t nWorkers = static_cast<size_t>(std::max(1, workers));

  // Hashing existing files is the slow part of a list that is mostly in
  // place; it runs in parallel, while the kept list keeps its order.
  std::vector<char> keep(jobs.size(), 0);
  const size_t hashers = std::min<size_t>(nWorkers, std::max(2u, std::thread::hardware_concurrency()));
  parallelFor(jobs.size(), hashers, [&](size_t i) { keep[i] = needed(jobs[i]) ? 1 : 0; });

  std::vector<std::vector<const dlJob*>> slots;
  std::unordered_map<std::string, size_t> slotOf;
  size_t queued = 0;
  std::int64_t totalBytes = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!keep[i]) continue;
    ++queued;
    totalBytes += jobs[i].Size;
    auto [it, fresh] = slotOf.try_emplace(destinationKey(jobs[i].Dst), slots.size());
    if (fresh) slots.emplace_back();
    slots[it->second].push_back(&jobs[i]);
  }
  if (queued == 0) return {};

  status.set(stage, 0);

  std::atomic<size_t> next{0};
  // Counted and shown under one lock, so the count on screen never goes back.
  std::mutex finishedMu;
  size_t finished = 0;
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> failed{false};
  std::mutex errorMu;
  std::optional<Error> error;

  const Progress onBytes = [&](std::int64_t n) {
    std::int64_t now = received.fetch_add(n) + n;
    if (totalBytes > 0) status.setProgress(static_cast<double>(now) / static_cast<double>(totalBytes));
  };

  auto worker = [&] {
    for (size_t s; (s = next.fetch_add(1)) < slots.size();) {
      for (const dlJob* job : slots[s]) {
        // The list has failed or was stopped: dropped unseen, not counted.
        if (failed.load() || (stop && stop->load())) continue;
        auto r = downloadJob(onBytes, *job);
        if (!r) {
          std::lock_guard lk(errorMu);
          error = r.error();
          failed.store(true);
        }
        std::lock_guard lk(finishedMu);
        const size_t done = ++finished;
        status.setDetail(fmt::format("{} / {} файлов", done, queued));
        if (totalBytes == 0) status.setProgress(static_cast<double>(done) / static_cast<double>(queued));
      }
    }
  };

  std::vector<std::thread> pool;
  for (size_t t = 0; t < std::min(nWorkers, slots.size()); ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool.empty()) worker();  // no thread could be started: do the work here
  for (auto& t : pool) t.join();

  std::lock_guard lk(errorMu);
  if (error) return *error;
  return {};
}

}  // namespace telvo::pack
