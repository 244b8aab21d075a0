// SPDX-License-Identifier: MIT
#include "pack/sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "crypto/digest.hpp"
#include "pack/lite.hpp"
#include "pack/nbt.hpp"
#include "pack/unzip.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"
#include "platform/safe_join.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

// A pack's many small configuration files each cost a round trip: through a
// player's link (40 ms) 1,500 of them on 6 workers kept it 4 % busy for 9 s.
// As many workers as the game's assets take keep it full.
constexpr int kWorkers = 16;

// How the known set compares paths: cleaned, '/' between elements, small
// letters (ASCII and Cyrillic), as Windows compares file names.
std::string knownKey(const fs::path& p) {
  auto u8 = p.lexically_normal().generic_u8string();
  return lowerText(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

// A manifest path below the game folder, or nothing (with a log line) when it
// would lead anywhere else. ".." is refused anywhere, even inside a name.
std::optional<fs::path> placeBelow(const fs::path& game, std::string_view rel, std::string_view what,
                                   bool gameItselfAllowed) {
  if (rel.find("..") != std::string_view::npos) {
    logf("pack: {} {} passed over: \"..\" in the path", what, quoteText(rel));
    return std::nullopt;
  }
  auto p = platform::joinInside(game, rel);
  if (!p) {
    logf("pack: {} {} passed over: {}", what, quoteText(rel), p.error().message);
    return std::nullopt;
  }
  if (!gameItselfAllowed && *p == game) {
    logf("pack: {} {} passed over: it names the game folder", what, quoteText(rel));
    return std::nullopt;
  }
  return std::move(p).value();
}

// Whether the way from the game folder down to folder passes through a
// symbolic link or junction: such a folder is not ours to clean.
bool throughLink(const fs::path& game, const fs::path& folder) {
  fs::path at = game;
  for (const auto& part : folder.lexically_relative(game)) {
    at /= part;
    if (platform::isLink(at)) return true;
  }
  return false;
}

// Deletes from one strict folder every file that the known set lacks.
// Subfolders and links are left alone; errors leave the file in place.
void cleanStrictFolder(const fs::path& folder, const std::unordered_set<std::string>& known) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code sec;
    if (it->is_directory(sec) || platform::isLink(p)) continue;
    files.push_back(p);
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const auto& p : files) {
    if (known.contains(knownKey(p))) continue;
    logf("remove extra {}", pathString(p));
    std::error_code rec;
    fs::remove(p, rec);
    if (rec) logf("remove {}: {}", pathString(p), rec.message());
  }
}

struct Extract {
  fs::path archive;
  fs::path target;
};

// What a sync fetches, unpacks and keeps; the manifest's mistakes refuse it.
struct Plan {
  std::vector<dlJob> jobs;
  std::vector<Extract> extracts;
  std::unordered_set<std::string> known;
};

Result<Plan> planPack(const Paths& paths, const Manifest& manifest, bool lite) {
  const fs::path& game = paths.game;
  Plan plan;
  auto& [jobs, extracts, known] = plan;
  for (const PackFile& f : manifest.Files) {
    const bool extract = f.Mode == "extract-missing";
    // In a signed pack every entry needs a digest, whatever its name or
    // path: the signature vouches only for bytes it names, and code hides
    // under other names too ("x.jar." becomes "x.jar" on Windows; the
    // loader's description holds JVM arguments). Such a pack is refused
    // whole, before anything is fetched.
    if (f.SHA1.empty() && manifest.Signed)
      return makeError(fmt::format(
          "ошибка в манифесте: у файла {} нет контрольной суммы SHA-1, а подписанный пакет не может ручаться за файл "
          "без неё",
          f.Path));
    auto place = placeBelow(game, f.Path, "file", extract);
    if (!place) continue;
    // An entry may otherwise go without a digest: it is fetched while
    // missing and then kept as it is. A digest that is there but malformed
    // is a mistake the operators must see at once.
    if (f.SHA1.empty()) {
      logf("pack: file {} has no digest: fetched while missing, then kept as it is", quoteText(f.Path));
    } else if (!isHexDigest(f.SHA1, 40)) {
      return makeError(fmt::format("ошибка в манифесте: у файла {} неверная контрольная сумма SHA-1", f.Path));
    }
    std::int64_t size = f.Size;
    if (size < 0) {
      logf("pack: file {}: size {} taken as unknown", quoteText(f.Path), size);
      size = 0;
    }
    if (extract) {
      // Named by its content, or by its address when it has no digest.
      const std::string name =
          f.SHA1.empty() ? "nodigest-" + crypto::sha1Hex(f.URL) : asciiLower(f.SHA1);
      const fs::path archive = paths.cache / u8path(name + ".zip");
      extracts.push_back({archive, *place});
      jobs.push_back(dlJob{f.URL, archive, f.SHA1, size, {}, {}, true});
      continue;
    }
    if (lite && liteSkipped(manifest, f.Path)) continue;
    known.insert(knownKey(*place));
    const bool once = f.Mode == "once";
    if (once && telvo::exists(*place)) continue;
    // Every sync hands the other files to downloadAll, which hashes them;
    // a "once" file is passed over while it exists, so it is flushed.
    jobs.push_back(dlJob{f.URL, *place, f.SHA1, size, {}, {}, !once});
  }
  return plan;
}

// What a killed launcher left beside these files goes first: parts of the
// files named here, and nothing else in the player's folders.
void removeStalePartsOfJobs(const std::vector<dlJob>& jobs) {
  std::map<fs::path, std::set<std::string, std::less<>>> byFolder;
  for (const dlJob& j : jobs) byFolder[j.Dst.parent_path()].insert(pathString(j.Dst.filename()));
  for (const auto& [folder, names] : byFolder) removeStalePartsOf(folder, names);
}

}  // namespace

Result<void> syncPack(const Downloader& downloader, const Paths& paths, const Manifest& manifest, Status& status,
                      bool lite) {
  status.set(std::string(kCheckingPack), 0);
  const fs::path& game = paths.game;
  auto plan = planPack(paths, manifest, lite);
  if (!plan) return plan.error();
  const auto& [jobs, extracts, known] = *plan;

  for (const std::string& s : manifest.StrictDirs) {
    auto folder = placeBelow(game, s, "strict folder", false);
    if (!folder) continue;
    if (throughLink(game, *folder)) {
      logf("pack: strict folder {} passed over: it leads through a link", quoteText(s));
      continue;
    }
    cleanStrictFolder(*folder, known);
  }

  removeStalePartsOfJobs(jobs);
  if (auto r = downloader.downloadAll(jobs, kWorkers, status, "Обновляю моды"); !r) return r;

  for (const Extract& e : extracts) {
    status.set("Распаковываю настройки", 1);
    // Only what is missing: the player's edits of earlier entries stay.
    auto missingOnly = [&](const std::string& name) -> std::pair<std::string, bool> {
      auto p = platform::joinInside(e.target, name);
      return {name, p && !telvo::exists(*p)};
    };
    if (auto r = unzip(e.archive, e.target, missingOnly); !r) return makeError("настройки: " + r.error().message);
  }
  return {};
}

void prefetchPack(const Downloader& downloader, const Paths& paths, const Manifest& manifest, bool lite,
                  const std::atomic<bool>& stop) {
  auto plan = planPack(paths, manifest, lite);
  if (!plan) return;  // the sync itself says why
  removeStalePartsOfJobs(plan->jobs);
  Status quiet;  // the page shows the step that is running, not this one
  if (auto r = downloader.downloadAll(plan->jobs, kWorkers, quiet, {}, &stop); !r)
    logf("pack: fetched ahead until: {}", r.error().message);
}

void ensureDefaults(const Paths& paths, const Manifest& manifest) {
  const fs::path options = optionsPath(paths);
  if (!telvo::exists(options)) {
    if (auto r = platform::replaceFile(options, "lang:ru_ru\n", 0644); !r) logf("options.txt: {}", r.error().message);
  }
  const fs::path servers = paths.game / "servers.dat";
  if (telvo::exists(servers) || manifest.Server.empty()) return;
  auto bytes = serversDat(manifest.ServerName.empty() ? "TELVO" : manifest.ServerName, manifest.Server);
  if (!bytes) {
    // Cutting the text could split a character; the game's own empty list
    // is better than a broken entry.
    logLine("servers.dat: the server's name or address is longer than 65535 bytes; not written");
    return;
  }
  if (auto r = platform::replaceFile(servers, *bytes, 0644); !r) logf("servers.dat: {}", r.error().message);
}

}  // namespace telvo::pack
