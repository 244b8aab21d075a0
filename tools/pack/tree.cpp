// SPDX-License-Identifier: MIT
#include "tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/fs.hpp"
#include "core/parallel.hpp"
#include "core/strings.hpp"
#include "crypto/digest.hpp"
#include "platform/file.hpp"
#include "platform/hardware.hpp"
#include "platform/safe_join.hpp"

namespace telvo::packtool {

namespace fs = std::filesystem;

std::string shownPath(std::string_view bytes) {
  if (validUTF8(bytes)) return std::string(bytes);
  std::string out;
  // Escape byte by byte: the valid parts stay readable.
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0xC0) n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 0x80 && (c < 0xC0 || i + n > bytes.size() || !validUTF8(bytes.substr(i, n)))) {
      out += fmt::format("\\x{:02X}", c);
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string windowsProblem(std::string_view rel) {
  if (rel.empty()) return "the path is empty";
  if (rel.find("..") != std::string_view::npos)
    return "\"..\" in a path (the launcher passes such an entry over)";
  if (rel.front() == '/' || rel.front() == '\\') return "the path is absolute";
  for (std::string_view part : splitOn(rel, '/')) {
    if (part.empty()) return "the path has an empty element";
    for (char ch : part) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || std::string_view("<>:\"|?*\\").find(ch) != std::string_view::npos)
        return fmt::format("the name \"{}\" holds a character that Windows refuses", shownPath(part));
    }
    if (part.back() == '.' || part.back() == ' ')
      return fmt::format("the name \"{}\" ends in a dot or blank, which Windows drops", shownPath(part));
  }
  // Device names and the rest of what the launcher's own join refuses.
  if (auto p = platform::joinInside("/game", rel); !p) return p.error().message;
  return {};
}

namespace {

bool inside(const fs::path& canonRoot, const fs::path& canon) {
  auto rel = canon.lexically_relative(canonRoot);
  return !rel.empty() && *rel.begin() != "..";
}

struct Walker {
  fs::path canonRoot;
  const FolderHook& hook;
  const SkipFile& skip;
  Tree out;

  Result<void> folder(const fs::path& dir, const std::string& prefix, std::vector<fs::path>& open) {
    std::error_code ec;
    std::vector<fs::path> entries;
    fs::directory_iterator it(dir, ec);
    if (ec) return makeError(fmt::format("cannot read folder {}: {}", shownPath(pathString(dir)), ec.message()));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return makeError(fmt::format("cannot read folder {}: {}", shownPath(pathString(dir)), ec.message()));
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const fs::path& p : entries) {
      const std::string name = p.filename().native();
      const std::string rel = prefix + name;
      if (!validUTF8(name)) return makeError(fmt::format("{}: the name is not valid UTF-8", shownPath(rel)));
      if (name.find('\\') != std::string::npos)
        return makeError(fmt::format("{}: a backslash in a name (the launcher reads it as a folder separator)", rel));
      auto st = fs::symlink_status(p, ec);
      if (ec) return makeError(fmt::format("{}: {}", rel, ec.message()));
      if (skip && !fs::is_directory(st) && skip(name)) {
        out.skipped.push_back(rel);
        continue;
      }
      fs::path real = p;
      if (fs::is_symlink(st)) {
        real = fs::canonical(p, ec);
        if (ec) return makeError(fmt::format("{}: a broken symbolic link ({})", rel, ec.message()));
        if (!inside(canonRoot, real))
          return makeError(fmt::format("{}: a symbolic link leading out of the folder, to {}", rel,
                                       shownPath(pathString(real))));
        st = fs::status(real, ec);
        if (ec) return makeError(fmt::format("{}: {}", rel, ec.message()));
      }
      if (fs::is_regular_file(st)) {
        out.files.push_back({rel, p});
      } else if (fs::is_directory(st)) {
        // A folder reached again through a link would be walked for ever.
        const fs::path canon = fs::canonical(real, ec);
        if (ec) return makeError(fmt::format("{}: {}", rel, ec.message()));
        if (std::find(open.begin(), open.end(), canon) != open.end())
          return makeError(fmt::format("{}: a symbolic link that loops back to a folder above it", rel));
        if (hook && !hook(rel)) {
          out.folders.push_back({rel, p});
          continue;
        }
        open.push_back(canon);
        if (auto r = folder(p, rel + "/", open); !r) return r;
        open.pop_back();
      } else {
        return makeError(fmt::format("{}: neither a file nor a folder", rel));
      }
    }
    return {};
  }
};

}  // namespace

Result<Tree> walkTree(const fs::path& root, const FolderHook& hook, const SkipFile& skip) {
  std::error_code ec;
  Walker w{fs::canonical(root, ec), hook, skip, {}};
  if (ec) return makeError(fmt::format("cannot read folder {}: {}", shownPath(pathString(root)), ec.message()));
  if (!fs::is_directory(w.canonRoot, ec)) return makeError(fmt::format("{} is not a folder", pathString(root)));
  std::vector<fs::path> open{w.canonRoot};
  if (auto r = w.folder(root, "", open); !r) return r.error();
  auto byRel = [](const TreeFile& a, const TreeFile& b) { return a.rel < b.rel; };
  std::sort(w.out.files.begin(), w.out.files.end(), byRel);
  std::sort(w.out.folders.begin(), w.out.folders.end(), byRel);
  return std::move(w.out);
}

Result<std::vector<FileDigest>> hashFiles(const std::vector<fs::path>& files) {
  std::vector<FileDigest> out(files.size());
  std::mutex mu;
  std::optional<std::pair<size_t, Error>> failed;  // the first by index, so the message does not depend on timing
  const size_t threads = static_cast<size_t>(std::max(1, platform::processorCount()));
  std::vector<std::vector<char>> buffers(threads);
  parallelForWorker(files.size(), threads, [&](size_t i, size_t worker) {
    auto fail = [&](const Error& e) {
      std::lock_guard lk(mu);
      if (!failed || failed->first > i) failed.emplace(i, e);  // the text names the file and the system's reason
    };
    std::vector<char>& buf = buffers[worker];
    if (buf.empty()) buf.resize(1 << 20);
    auto f = platform::File::openRead(files[i]);
    if (!f) return fail(f.error());
    crypto::Digest d(crypto::Algorithm::SHA1);
    std::uint64_t size = 0;
    for (;;) {
      auto n = f->read(buf.data(), buf.size());
      if (!n) return fail(n.error());
      if (*n == 0) break;
      d.update(buf.data(), *n);
      size += *n;
    }
    out[i] = {d.finishHex(), size};
  });
  if (failed) return failed->second;
  return out;
}

}  // namespace telvo::packtool
