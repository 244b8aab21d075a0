// SPDX-License-Identifier: MIT
#include "install/java.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/status.hpp"
#include "core/strings.hpp"
#include "install/java_start.hpp"
#include "net/get_json.hpp"
#include "pack/download.hpp"
#include "pack/untar.hpp"
#include "pack/unzip.hpp"
#include "platform/file.hpp"
#include "platform/java_names.hpp"
#include "platform/replace_file.hpp"

namespace telvo::install {

namespace fs = std::filesystem;

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Depth first, a folder before its contents, each folder's entries sorted by
// name; links are not followed into, so the walk always ends.
bool walk(const fs::path& dir, std::string_view want, fs::path& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;  // unreadable: passed over, the walk goes on
  struct Item {
    std::string name;
    fs::path path;
    bool folder;
  };
  std::vector<Item> items;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code se;
    const auto st = it->symlink_status(se);
    if (se) continue;
    items.push_back({pathString(it->path().filename()), it->path(), fs::is_directory(st)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  const bool inBin = equalFold(pathString(dir.filename()), "bin");
  for (const auto& item : items) {
    if (item.folder) {
      if (walk(item.path, want, found)) return true;
    } else if (inBin && equalFold(item.name, want)) {
      found = item.path;
      return true;
    }
  }
  return false;
}

// What ensureJava needs from the assets metadata: the first package that is
// an x64 JRE with an address and a SHA-256.
struct AdoptiumPackage {
  bool found = false;
  std::string link;
  std::string checksum;
  std::int64_t size = 0;
  bool tar = false;  // .tar.gz rather than .zip
};

// The archive's kind by the package's published file name (its address as a
// fallback): ZIP everywhere, .tar.gz where this build can unpack it.
std::optional<bool> packageIsTar(std::string_view name) {
  const std::string n = asciiLower(name);
  if (n.ends_with(".zip")) return false;
  if ((n.ends_with(".tar.gz") || n.ends_with(".tgz")) && pack::canUntar()) return true;
  return std::nullopt;
}

// Found through getJSON. An element that does not fit (wrong types, another
// image or architecture, no address, a checksum that is no SHA-256) is passed
// over; a document with no fitting element leaves found unset.
void decode(const json::Json& doc, AdoptiumPackage& out, json::Reader&) {
  if (!doc.is_array()) return;
  for (const auto& e : doc) {
    json::Reader probe;
    const json::Json* binary = probe.object(e, "binary");
    if (!binary) continue;
    std::string image, arch, link, checksum, name;
    probe.str(*binary, "image_type", image);
    probe.str(*binary, "architecture", arch);
    const json::Json* package = probe.object(*binary, "package");
    if (!package) continue;
    probe.str(*package, "link", link);
    probe.str(*package, "checksum", checksum);
    probe.str(*package, "name", name);
    if (probe.error() || image != "jre" || arch != "x64" || link.empty() || !pack::isHexDigest(checksum, 64)) continue;
    const auto tar = packageIsTar(name.empty() ? link.substr(0, link.find_first_of("?#")) : name);
    if (!tar) continue;  // an installer or another kind of archive
    // The size only helps the progress bar and the skip test; one that is
    // not a positive integer is left out rather than spoiling the element.
    std::int64_t size = 0;
    json::Reader sizeProbe;
    if (!sizeProbe.i64(*package, "size", size) || size < 0) size = 0;
    out = {true, std::move(link), std::move(checksum), size, *tar};
    return;
  }
}

}  // namespace

fs::path javaDir(const fs::path& dataDir, int major) {
  return dataDir / "runtime" / u8path(fmt::format("java-{}", major));
}

fs::path findJava(const fs::path& dataDir, int major, bool windowed) {
  fs::path found;
  walk(javaDir(dataDir, major), platform::javaExecutable(windowed), found);
  return found;
}

std::string adoptiumAssetsURL(const Endpoints& endpoints, int major) {
  return withoutTrailingSlashes(endpoints.adoptium) +
         fmt::format("/v3/assets/latest/{}/hotspot?architecture=x64&image_type=jre&os={}&vendor=eclipse", major,
                     platform::adoptiumOS());
}

namespace {

// Written into a runtime's folder before it is renamed into place, so that a
// runtime folder without it (one unpacked in place by an older launcher and
// killed half way) is not taken for whole.
constexpr std::string_view kWholeRecord = "telvo-unpacked";
constexpr std::string_view kNoJava = "Java не найдена после распаковки";

// The runtime's console Java, when its folder is recorded as whole.
fs::path wholeJava(const fs::path& dataDir, int major) {
  if (!telvo::exists(javaDir(dataDir, major) / u8path(kWholeRecord))) return {};
  return findJava(dataDir, major, false);
}

}  // namespace

Result<fs::path> ensureJava(const pack::Downloader& downloader, const Endpoints& endpoints, const fs::path& dataDir,
                            int major, Status& status) {
  // Everything Java is ever given lies in the data folder: one that Java
  // could not read ends the play here, before anything is fetched for it.
  std::error_code absError;
  if (auto readable = javaPath(pathString(fs::absolute(dataDir, absError))); !readable) return readable.error();
  if (auto exe = wholeJava(dataDir, major); !exe.empty()) return exe;

  const std::string stage = fmt::format("Скачиваю Java {}", major);
  status.set(stage, 0);
  // The runtime is code the launcher runs: the archive is taken only with the
  // digest Adoptium publishes beside it, so the address comes from the same
  // metadata as the digest.
  AdoptiumPackage pkg;
  if (auto r = net::getJSON(downloader.client(), adoptiumAssetsURL(endpoints, major), pkg); !r)
    return makeError(fmt::format("не удалось узнать о Java {}: {}", major, r.error().message), r.error().kind);
  if (!pkg.found) return makeError(fmt::format("Adoptium не сообщил контрольную сумму Java {}", major));

  // An archive already in place is used only when it has that digest.
  pack::dlJob job;
  job.URL = pkg.link;
  job.Dst = dataDir / "runtime" / (pkg.tar ? "java.tar.gz" : "java.zip");
  job.SHA256 = pkg.checksum;
  job.Size = pkg.size;
  if (auto r = downloader.downloadAll({job}, 1, status, stage); !r) return r.error();

  status.set("Распаковываю Java", 1);
  const fs::path dir = javaDir(dataDir, major);
  // Unpacked beside its place and renamed in whole: a kill at any moment
  // leaves either no runtime or a complete one, and the folder of this
  // process's own name is what the start-up clean-up removes after a kill.
  const fs::path fresh = platform::tempNameBeside(dir);
  std::error_code ec;
  auto unpacked = [&]() -> Result<void> {
    if (auto r = pkg.tar ? pack::untar(job.Dst, fresh) : pack::unzip(job.Dst, fresh); !r) return r;
    fs::path exe;
    if (!walk(fresh, platform::javaExecutable(false), exe)) return makeError(std::string(kNoJava));
    if (auto r = platform::replaceFile(fresh / u8path(kWholeRecord), pkg.checksum, 0644); !r) return r;
    // A second launcher may have put its runtime in place meanwhile; it is
    // whole, and may be running.
    if (!wholeJava(dataDir, major).empty()) return {};
    fs::remove_all(dir, ec);  // an older, partial runtime
    if (auto r = platform::renameReplacing(fresh, dir); !r && wholeJava(dataDir, major).empty()) return r;
    (void)platform::syncFolder(dir.parent_path());
    return {};
  }();
  fs::remove_all(fresh, ec);
  // An archive that unpacked is of no further use, even one without Java.
  if (unpacked || unpacked.error().message == kNoJava) fs::remove(job.Dst, ec);
  if (auto exe = wholeJava(dataDir, major); !exe.empty()) return exe;
  return unpacked ? makeError(std::string(kNoJava)) : unpacked.error();
}

}  // namespace telvo::install
