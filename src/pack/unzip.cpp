// SPDX-License-Identifier: MIT
#include "pack/unzip.hpp"

#include <system_error>

#include "platform/file.hpp"
#include "platform/safe_join.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

Result<void> unzip(const fs::path& archive, const fs::path& target, const NameFilter& filter) {
  auto reader = ZipReader::open(archive);
  if (!reader) return reader.error();
  return unzip(*reader, target, filter);
}

Result<void> unzip(ZipReader& reader, const fs::path& target, const NameFilter& filter) {
  std::error_code ec;
  fs::path lastDir;  // entries come grouped by folder; spare the repeated checks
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

    auto data = reader.openEntry(e);
    if (!data) return data.error();
    unsigned mode = 0666;
    if (auto m = e.unixMode()) mode |= *m & 0111;
    fs::path tmp = *path;
    tmp += ".part";
    auto file = platform::File::create(tmp, mode);
    if (!file) return file.error();
    auto copied = reader.copy(*data, [&](std::string_view chunk) { return file->write(chunk.data(), chunk.size()); });
    auto closed = file->close();
    if (!copied || !closed) {
      fs::remove(tmp, ec);
      return copied ? closed.error() : copied.error();
    }
    if (auto r = platform::renameReplacing(tmp, *path); !r) {
      fs::remove(tmp, ec);
      return r.error();
    }
  }
  return {};
}

}  // namespace telvo::pack
