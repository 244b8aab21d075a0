// SPDX-License-Identifier: MIT
// Over libarchive, which reads the tar and gzip layers; where the entries
// land is decided here, with the same containment rules as our ZIP reader.
// The library is opened on first use rather than linked: a runtime is
// unpacked once in a long while, and linked in, libarchive with its own
// libraries (XML, ICU, ACL, several compressors) would stay resident for
// every minute the launcher runs.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "core/strings.hpp"
#include "pack/untar.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"
#include "platform/safe_join.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

struct Archive {
#define TELVO_ARCHIVE_CALLS(X)                                                                          \
  X(archive_read_new) X(archive_read_free) X(archive_read_support_filter_gzip)                           \
  X(archive_read_support_format_tar) X(archive_read_support_format_gnutar) X(archive_read_open_filename) \
  X(archive_read_next_header) X(archive_read_data) X(archive_error_string) X(archive_entry_pathname)     \
  X(archive_entry_filetype) X(archive_entry_symlink) X(archive_entry_hardlink) X(archive_entry_perm)
#define TELVO_ARCHIVE_FIELD(f) decltype(&::f) f = nullptr;
  TELVO_ARCHIVE_CALLS(TELVO_ARCHIVE_FIELD)
#undef TELVO_ARCHIVE_FIELD
};

// Null when the library or one of its calls is missing: then no .tar.gz
// runtime is offered, as on Windows. Kept open for the process's life.
const Archive* archiveLibrary() {
  static const Archive* loaded = [] () -> const Archive* {
    void* lib = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Archive calls;
    bool all = true;
#define TELVO_ARCHIVE_LOAD(f) \
  calls.f = reinterpret_cast<decltype(calls.f)>(dlsym(lib, #f)); \
  all = all && calls.f;
    TELVO_ARCHIVE_CALLS(TELVO_ARCHIVE_LOAD)
#undef TELVO_ARCHIVE_LOAD
    return all ? &calls : nullptr;
  }();
  return loaded;
}

struct Link {
  std::string rel;     // the link's own place, cleaned, '/'-separated
  std::string target;  // as the archive gives it
  fs::path path;
};

// The link's folder followed by its target, resolved element by element:
// whether it stays inside the root without climbing out or going through
// another link (whose own target could lead anywhere).
bool linkStaysInside(const Link& link, const std::set<std::string>& links) {
  if (link.target.empty() || link.target.front() == '/' || link.target.find('\\') != std::string::npos ||
      link.target.find(':') != std::string::npos)
    return false;
  std::vector<std::string> at;
  for (auto part : splitOn(link.rel, '/')) at.emplace_back(part);
  at.pop_back();  // the link's own name
  const auto parts = splitOn(link.target, '/');
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    if (i + 1 < parts.size()) {
      std::string sofar;
      for (const auto& a : at) sofar += (sofar.empty() ? "" : "/") + a;
      if (links.contains(sofar)) return false;
    }
  }
  return true;
}

std::string relOf(const fs::path& p, const fs::path& target) {
  auto u8 = p.lexically_relative(target).generic_u8string();
  return std::string(u8.begin(), u8.end());
}

Error archiveError(const Archive& la, struct archive* a, const fs::path& archive) {
  const char* why = la.archive_error_string(a);
  return makeError("архив " + pathString(archive) + " повреждён: " + (why ? why : "ошибка чтения"));
}

}  // namespace

bool canUntar() { return archiveLibrary() != nullptr; }

Result<void> untar(const fs::path& archive, const fs::path& target) {
  const Archive* lib = archiveLibrary();
  if (!lib) return makeError("не удалось распаковать " + pathString(archive) + ": нет библиотеки libarchive");
  const Archive& la = *lib;
  std::unique_ptr<struct archive, decltype(la.archive_read_free)> a(la.archive_read_new(), la.archive_read_free);
  if (!a) return makeError("не удалось распаковать " + pathString(archive) + ": нет памяти");
  la.archive_read_support_filter_gzip(a.get());
  la.archive_read_support_format_tar(a.get());
  la.archive_read_support_format_gnutar(a.get());
  if (la.archive_read_open_filename(a.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
    return archiveError(la, a.get(), archive);

  std::error_code ec;
  fs::create_directories(target, ec);
  std::vector<Link> links;
  std::vector<char> buf(1 << 16);
  struct archive_entry* e;
  for (;;) {
    const int rc = la.archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return archiveError(la, a.get(), archive);
    const char* name = la.archive_entry_pathname(e);
    if (!name) continue;
    auto path = platform::joinInside(target, name);
    if (!path || *path == target) continue;
    // Links come last, so nothing below is ever written through one.
    const auto type = la.archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      fs::create_directories(*path, ec);
      continue;
    }
    if (type == AE_IFLNK) {
      const char* to = la.archive_entry_symlink(e);
      links.push_back({relOf(*path, target), to ? to : "", *path});
      continue;
    }
    const char* hard = la.archive_entry_hardlink(e);
    if (hard) {
      // A second name for a file unpacked before: a copy of it.
      auto from = platform::joinInside(target, hard);
      if (!from || !fs::is_regular_file(fs::symlink_status(*from, ec))) continue;
      fs::create_directories(path->parent_path(), ec);
      const fs::path tmp = platform::tempNameBeside(*path, ".part");
      fs::copy_file(*from, tmp, fs::copy_options::overwrite_existing, ec);
      Result<void> placed;
      if (ec) placed = makeError("не удалось распаковать " + pathString(*path) + ": " + ec.message());
      else if (auto f = platform::File::openAppend(tmp); !f) placed = f.error();
      else placed = platform::placeFile(*f, tmp, *path, platform::Flush::Content);
      if (!placed) {
        fs::remove(tmp, ec);
        return placed.error();
      }
      continue;
    }
    if (type != AE_IFREG) continue;

    fs::create_directories(path->parent_path(), ec);
    const unsigned mode = 0666 | (static_cast<unsigned>(la.archive_entry_perm(e)) & 0111);
    const fs::path tmp = platform::tempNameBeside(*path, ".part");
    auto file = platform::File::create(tmp, mode);
    if (!file) return file.error();
    Result<void> written;
    for (;;) {
      const la_ssize_t n = la.archive_read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        written = archiveError(la, a.get(), archive);
        break;
      }
      if (written = file->write(buf.data(), static_cast<size_t>(n)); !written) break;
    }
    if (!written) {
      *file = platform::File();
      (void)platform::removeFile(tmp);
      return written.error();
    }
    if (auto r = platform::placeFile(*file, tmp, *path, platform::Flush::Content); !r) return r.error();
  }

  std::set<std::string> names;
  for (const Link& l : links) names.insert(l.rel);
  for (const Link& l : links) {
    if (!linkStaysInside(l, names)) continue;
    fs::create_directories(l.path.parent_path(), ec);
    const auto st = fs::symlink_status(l.path, ec);
    if (fs::is_directory(st)) continue;  // a folder of the archive keeps its place
    if (fs::exists(st)) fs::remove(l.path, ec);
    fs::create_symlink(l.target, l.path, ec);
    if (ec) return makeError("не удалось распаковать " + pathString(l.path) + ": " + ec.message());
  }
  return {};
}

}  // namespace telvo::pack
