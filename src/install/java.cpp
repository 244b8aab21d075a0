// SPDX-License-Identifier: MIT
#include "install/java.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "app/status.hpp"
#include "pack/download.hpp"
#include "pack/unzip.hpp"
#include "platform/java_names.hpp"
#include "platform/text.hpp"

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
    items.push_back({platform::pathString(it->path().filename()), it->path(), fs::is_directory(st)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  const bool inBin = equalFold(platform::pathString(dir.filename()), "bin");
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

}  // namespace

fs::path javaDir(const fs::path& dataDir, int major) {
  return dataDir / "runtime" / platform::u8path(fmt::format("java-{}", major));
}

fs::path findJava(const fs::path& dataDir, int major, bool windowed) {
  fs::path found;
  walk(javaDir(dataDir, major), platform::javaExecutable(windowed), found);
  return found;
}

std::string adoptiumURL(const Endpoints& endpoints, int major) {
  std::string base = endpoints.adoptium;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + fmt::format("/v3/binary/latest/{}/ga/{}/x64/jre/hotspot/normal/eclipse", major, platform::adoptiumOS());
}

Result<fs::path> ensureJava(const pack::Downloader& downloader, const Endpoints& endpoints, const fs::path& dataDir,
                            int major, app::Status& status) {
  if (auto exe = findJava(dataDir, major, false); !exe.empty()) return exe;

  const std::string stage = fmt::format("Скачиваю Java {}", major);
  status.set(stage, 0);
  // No digest is published for "latest", so the job has none: an archive
  // already in place is taken as it is.
  pack::dlJob job;
  job.URL = adoptiumURL(endpoints, major);
  job.Dst = dataDir / "runtime" / "java.zip";
  if (auto r = downloader.downloadAll({job}, 1, status, stage); !r) return r.error();

  status.set("Распаковываю Java", 1);
  const fs::path dir = javaDir(dataDir, major);
  std::error_code ec;
  fs::remove_all(dir, ec);  // nothing of an earlier, partial runtime may survive
  if (auto r = pack::unzip(job.Dst, dir); !r) return r.error();
  fs::remove(job.Dst, ec);

  if (auto exe = findJava(dataDir, major, false); !exe.empty()) return exe;
  return makeError("Java не найдена после распаковки");
}

}  // namespace telvo::install
