// SPDX-License-Identifier: MIT
#include "pack/unzip.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/fs.hpp"
#include "core/parallel.hpp"
#include "pack/stale_parts.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"
#include "platform/hardware.hpp"
#include "platform/safe_join.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

// More inflaters than this gain nothing on the disks players have.
constexpr int kMostInflaters = 4;

struct Planned {
  const ZipEntry* entry;
  fs::path path;
  fs::path written;  // beside path, whole and closed; empty until then
};

// Entries that land on one file (the same name twice, or names differing in
// case on Windows) are written one after the other in the archive's order,
// so the last one wins as it would when unpacked one by one.
std::string placeKey(const fs::path& p) {
  auto u8 = p.lexically_normal().generic_u8string();
  std::string k(u8.begin(), u8.end());
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// Writes the entry beside its place; the rename comes once every entry's
// bytes are on the disk.
Result<void> writeEntry(const ZipReader& reader, Planned& p, ZipReader::Scratch& scratch) {
  auto data = reader.openEntry(*p.entry);
  if (!data) return data.error();
  unsigned mode = 0666;
  if (auto m = p.entry->unixMode()) mode |= *m & 0111;
  const fs::path tmp = platform::tempNameBeside(p.path, ".part");
  auto file = platform::File::create(tmp, mode);
  if (!file) return file.error();
  auto copied = reader.copy(
      *data, [&](std::string_view chunk) { return file->write(chunk.data(), chunk.size()); }, scratch);
  if (copied) file->startFlush();
  if (auto c = file->close(); copied && !c) copied = c;
  if (!copied) {
    (void)platform::removeFile(tmp);
    return copied.error();
  }
  p.written = tmp;
  return {};
}

}  // namespace

Result<void> unzip(const fs::path& archive, const fs::path& target, const NameFilter& filter) {
  auto reader = ZipReader::open(archive);
  if (!reader) return reader.error();
  return unzip(*reader, target, filter);
}

Result<void> unzip(ZipReader& reader, const fs::path& target, const NameFilter& filter) {
  // Names, places and folders first, on this thread and in the archive's
  // order: the filter sees every name once, in order, and every folder
  // exists before any content is written.
  std::error_code ec;
  fs::path lastDir;  // entries come grouped by folder; spare the repeated checks
  std::vector<std::vector<Planned>> groups;
  std::unordered_map<std::string, size_t> groupOf;
  std::map<fs::path, std::set<std::string, std::less<>>> beside;
  for (const ZipEntry& e : reader.entries()) {
    std::string name = e.name;
    if (filter) {
      auto [renamed, keep] = filter(name);
      if (!keep) continue;
      name = std::move(renamed);
    }
    auto path = platform::joinInside(target, name);
    if (!path) continue;
    const bool folder = (!name.empty() && (name.back() == '/' || name.back() == '\\')) || e.isDir();
    if (folder) {
      fs::create_directories(*path, ec);
      continue;
    }
    // A file entry that names the target folder itself has no place to go.
    if (*path == target) continue;
    fs::path dir = path->parent_path();
    if (dir != lastDir) {
      fs::create_directories(dir, ec);
      lastDir = dir;
    }
    auto [it, fresh] = groupOf.try_emplace(placeKey(*path), groups.size());
    if (fresh) groups.emplace_back();
    beside[dir].insert(pathString(path->filename()));
    groups[it->second].push_back({&e, std::move(*path), {}});
  }
  // A kill while unpacking leaves the entries' part files beside them, in
  // folders that may be the player's (the game's configuration): only those
  // of the names about to be written, and only when their writer is gone.
  for (const auto& [dir, names] : beside) removeStalePartsOf(dir, names);

  // Inflating is the slow part and entries are independent: they are
  // written on every core. After a failure no later entry starts, but every
  // earlier one is still written, as when unpacked one by one; so the error
  // returned is always that of the earliest entry that fails.
  const size_t threads = static_cast<size_t>(std::clamp(platform::processorCount(), 1, kMostInflaters));
  std::atomic<size_t> failedAt{groups.size()};
  std::mutex mu;
  std::optional<std::pair<size_t, Error>> first;
  auto fail = [&](size_t g, Error e) {
    std::lock_guard lk(mu);
    if (!first || g < first->first) first.emplace(g, std::move(e));
    if (g < failedAt.load()) failedAt.store(g);
  };
  std::vector<ZipReader::Scratch> scratches(threads);
  const ZipReader& shared = reader;
  parallelForWorker(groups.size(), threads, [&](size_t g, size_t worker) {
    for (Planned& p : groups[g]) {
      if (g > failedAt.load()) return;
      if (auto r = writeEntry(shared, p, scratches[worker]); !r) return fail(g, r.error());
    }
  });

  // Every written entry's bytes reach the disk before any takes its name, in
  // one flush for them all: a power loss never leaves a name with bytes
  // that are not there, and a flush each would cost several times the
  // unpacking. What was written stays, as when unpacked one by one.
  std::vector<fs::path> written;
  for (const auto& group : groups)
    for (const Planned& p : group)
      if (!p.written.empty()) written.push_back(p.written);
  auto flushed = platform::flushFiles(written);
  if (flushed) platform::replaceMoment(platform::ReplaceMoment::Written, target);
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const Planned& p : groups[g]) {
      if (p.written.empty()) continue;
      Result<void> r = flushed;
      if (r) r = platform::renameReplacing(p.written, p.path);
      if (!r) {
        (void)platform::removeFile(p.written);
        fail(g, r.error());
      }
    }
  }
  if (first) return first->second;
  return {};
}

}  // namespace telvo::pack
