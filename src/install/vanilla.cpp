// SPDX-License-Identifier: MIT
#include "install/vanilla.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <system_error>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/parallel.hpp"
#include "core/status.hpp"
#include "core/strings.hpp"
#include "net/get_json.hpp"
#include "pack/manifest.hpp"
#include "platform/file.hpp"
#include "platform/hardware.hpp"
#include "platform/safe_join.hpp"

namespace telvo::install {

namespace fs = std::filesystem;
using json::Json;

namespace {

struct ManifestEntry {
  std::string ID, URL, SHA1;
};

struct VersionManifest {
  std::vector<ManifestEntry> Versions;
};

// Found by getJSON. Keys other than these are ignored; a wrong type fails.
void decode(const Json& doc, VersionManifest& m, json::Reader& r) {
  if (!r.root(doc)) return;
  const Json* list = r.array(doc, "versions");
  if (!list) return;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& e = (*list)[i];
    ManifestEntry entry;
    std::string where = "versions[" + std::to_string(i) + "]";
    if (e.is_object()) {
      json::Reader::Scope in(r, where);
      r.str(e, "id", entry.ID);
      r.str(e, "url", entry.URL);
      r.str(e, "sha1", entry.SHA1);
    } else if (!e.is_null()) {
      r.fail(where, "version entry", e);
    }
    m.Versions.push_back(std::move(entry));
  }
}

// Two jobs for one file would fetch it twice (or, with different digests,
// on every start); the first one names what the file must be.
std::string sameFileKey(const fs::path& p) {
  std::string k = pathString(p);
  for (char& c : k) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

}  // namespace

Result<fs::path> placeInside(const fs::path& folder, std::string_view name) {
  auto p = platform::joinInside(folder, name);
  if (!p) return p.error();
  if (*p == folder) return makeError("empty path");
  return p;
}

Result<std::vector<AssetObject>> parseAssetIndex(std::string_view text) {
  auto doc = parseBounded(text, kMaxDepth);
  if (!doc) return doc.error();
  json::Reader r;
  std::vector<AssetObject> out;
  if (!r.root(*doc)) return *r.error();
  if (const Json* objects = r.object(*doc, "objects")) {
    out.reserve(objects->size());
    for (const auto& [name, value] : objects->items()) {
      AssetObject o;
      if (value.is_object()) {
        json::Reader::Scope in(r, "objects." + name);
        r.str(value, "hash", o.Hash);
        r.i64(value, "size", o.Size);
      } else if (!value.is_null()) {
        r.fail("objects." + name, "asset", value);
      }
      if (r.error()) return *r.error();
      out.push_back(std::move(o));
    }
  }
  if (r.error()) return *r.error();
  return out;
}

// The index's objects not yet in place. Thousands of them: a file of the
// right size counts as in place, so a repeated start hashes none of them;
// their sizes are asked on every core.
Result<std::vector<pack::dlJob>> missingObjects(const fs::path& indexPath, const std::string& indexID,
                                                const fs::path& objectsDir, const std::string& resources) {
  std::error_code sizeError;
  if (fs::file_size(indexPath, sizeError) > kMaxDocumentBytes && !sizeError)
    return makeError(fmt::format("индекс ресурсов {} больше {} байт", indexID, kMaxDocumentBytes));
  auto indexText = platform::readWholeFile(indexPath, kMaxDocumentBytes);
  // An index that cannot be read decodes as empty text, and fails as such.
  auto objects = parseAssetIndex(indexText ? std::string_view(*indexText) : std::string_view());
  if (!objects) return objects.error();

  std::unordered_set<std::string_view> seen;
  seen.reserve(objects->size());
  std::vector<pack::dlJob> jobs;
  jobs.reserve(objects->size());
  for (const AssetObject& o : *objects) {
    if (!seen.insert(o.Hash).second) continue;
    if (o.Hash.size() < 2)
      return makeError(fmt::format("индекс ресурсов {}: хеш \"{}\" короче двух символов", indexID, o.Hash));
    const std::string prefix = o.Hash.substr(0, 2);
    // A hex name cannot leave the folder; anything else goes through the
    // full check.
    Result<fs::path> dst = o.Hash.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos
                               ? Result<fs::path>(objectsDir / prefix / o.Hash)
                               : placeInside(objectsDir, prefix + "/" + o.Hash);
    if (!dst) return makeError(fmt::format("индекс ресурсов {}: недопустимый хеш \"{}\"", indexID, o.Hash));
    jobs.push_back({resources + "/" + prefix + "/" + o.Hash, std::move(*dst), o.Hash, o.Size, {}});
  }
  std::vector<char> present(jobs.size(), 0);
  parallelFor(jobs.size(), static_cast<size_t>(std::max(1, platform::processorCount())), [&](size_t i) {
    std::error_code ec;
    const auto size = fs::file_size(jobs[i].Dst, ec);
    present[i] = !ec && jobs[i].Size >= 0 && size == static_cast<std::uintmax_t>(jobs[i].Size);
  });
  size_t kept = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (present[i]) continue;
    if (kept != i) jobs[kept] = std::move(jobs[i]);
    ++kept;
  }
  jobs.resize(kept);
  return jobs;
}

Result<VersionJSON> ensureVanilla(const VanillaEnv& env, const std::string& id, Status& status) {
  auto versionDir = versionFolder(env.gameDir, id);
  if (!versionDir) return versionDir.error();
  status.set("Проверяю Minecraft " + id, 0);

  const fs::path descPath = *versionDir / u8path(id + ".json");
  if (!telvo::exists(descPath)) {
    VersionManifest vm;
    const std::string manifestURL =
        withoutTrailingSlashes(env.endpoints.mojangMeta) + "/mc/game/version_manifest_v2.json";
    if (auto r = net::getJSON(env.http, manifestURL, vm); !r) return r.error();
    std::string url, sha;
    for (const auto& e : vm.Versions) {
      if (e.ID == id) {
        url = e.URL;
        sha = e.SHA1;
      }
    }
    if (url.empty()) return makeError(fmt::format("версия {} не найдена у Mojang", id));
    if (auto r = env.downloader.downloadDocument(url, descPath, sha); !r) return r.error();
  }

  auto version = readVersion(env.gameDir, id);
  if (!version) return version.error();
  const VersionJSON& v = *version;

  // Every name the description gives is placed before anything is fetched,
  // so that a bad one stops the installation with nothing written.
  // The client and the libraries go through downloadAll at every start,
  // which hashes them: they need no flush of their own.
  std::vector<pack::dlJob> jobs;
  jobs.push_back({v.Downloads.Client.URL, *versionDir / u8path(id + ".jar"), v.Downloads.Client.SHA1,
                  v.Downloads.Client.Size, {}, {}, true});
  const fs::path libraries = env.gameDir / "libraries";
  std::unordered_set<std::string> destinations;
  for (const Library& lib : v.Libraries) {
    if (!lib.Downloads.Artifact || !rulesAllow(lib.Rules, {}, env.os)) continue;
    const Artifact& a = *lib.Downloads.Artifact;
    auto dst = placeInside(libraries, a.Path);
    if (!dst) return makeError(fmt::format("описание версии {}: недопустимый путь библиотеки \"{}\"", id, a.Path));
    if (!destinations.insert(sameFileKey(*dst)).second) continue;
    jobs.push_back({a.URL, *dst, a.SHA1, a.Size, {}, {}, true});
  }
  const fs::path assets = env.gameDir / "assets";
  auto indexPath = placeInside(assets / "indexes", v.AssetIndex.ID + ".json");
  if (!indexPath)
    return makeError(
        fmt::format("описание версии {}: недопустимое имя индекса ресурсов \"{}\"", id, v.AssetIndex.ID));

  const std::string resources = withoutTrailingSlashes(env.endpoints.mojangResources);
  auto objectsToFetch = [&] { return missingObjects(*indexPath, v.AssetIndex.ID, assets / "objects", resources); };
  auto checkLibraries = [&] { return env.downloader.downloadAll(jobs, 8, status, "Скачиваю Minecraft " + id); };
  // On a repeated start the index on disk is already right: the libraries
  // are then hashed on other threads while this one reads the index and
  // asks for its objects, each side on the cores the other leaves idle.
  // The index side only reads (on this thread, whose memory grows cheaply);
  // what it finds is acted on, and its errors reported, in the usual order.
  std::future<Result<void>> hashing;
  if (!v.AssetIndex.SHA1.empty() && telvo::exists(*indexPath) &&
      pack::sameDigest(pack::fileSHA1(*indexPath), v.AssetIndex.SHA1)) {
    try {
      hashing = std::async(std::launch::async, checkLibraries);
    } catch (const std::system_error&) {
      // No thread to spare: one side after the other.
    }
  }
  auto fetchObjects = [&](Result<std::vector<pack::dlJob>> objects) -> Result<void> {
    if (!objects) return objects.error();
    return env.downloader.downloadAll(*objects, 16, status, "Скачиваю звуки и текстуры");
  };
  if (hashing.valid()) {
    auto objects = objectsToFetch();
    if (auto r = hashing.get(); !r) return r.error();
    if (auto r = fetchObjects(std::move(objects)); !r) return r.error();
    return version;
  }

  if (auto r = checkLibraries(); !r) return r.error();
  if (auto r = env.downloader.downloadDocument(v.AssetIndex.URL, *indexPath, v.AssetIndex.SHA1); !r)
    return r.error();
  if (auto r = fetchObjects(objectsToFetch()); !r) return r.error();
  return version;
}

std::string mirrorBase(std::string_view manifestAddress) {
  size_t slash = manifestAddress.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(manifestAddress.substr(0, slash));
}

std::string mirrorBase() { return mirrorBase(pack::manifestURL()); }

pack::dlJob mirrorJob(const std::string& base, const std::string& official, const std::string& mavenPath,
                      const fs::path& dst, const std::string& sha, std::int64_t size) {
  pack::dlJob job;
  job.Dst = dst;
  job.SHA = sha;
  job.Size = size;
  if (!base.empty() && !mavenPath.empty()) {
    job.URL = base + "/maven/" + mavenPath;
    job.Alt = {official};
  } else {
    job.URL = official;
  }
  return job;
}

pack::dlJob mirrorJob(const std::string& official, const std::string& mavenPath, const fs::path& dst,
                      const std::string& sha, std::int64_t size) {
  return mirrorJob(mirrorBase(), official, mavenPath, dst, sha, size);
}

}  // namespace telvo::install
