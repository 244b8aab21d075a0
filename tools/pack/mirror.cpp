// SPDX-License-Identifier: MIT
#include "mirror.hpp"

#include <fmt/format.h>

#include <set>

#include "core/fs.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"
#include "tree.hpp"

namespace telvo::packtool {

namespace fs = std::filesystem;

namespace {

bool isSidecar(std::string_view rel) {
  for (std::string_view ext : {".sha1", ".md5", ".sha256", ".sha512", ".asc"})
    if (rel.ends_with(ext)) return true;
  return false;
}

// The mirror is served by a web server running as another user: files
// copied in under a tight umask (027) would answer 403 to every player.
Result<void> readableByAll(const fs::path& folder, const Tree& tree) {
  using fs::perms;
  std::error_code ec;
  auto add = [&](const fs::path& p, perms wanted) -> Result<void> {
    const auto now = fs::status(p, ec).permissions();
    if (!ec && (now & wanted) != wanted) fs::permissions(p, wanted, fs::perm_options::add, ec);
    if (ec) return makeError(fmt::format("cannot make {} readable to the web server: {}", pathString(p), ec.message()));
    return {};
  };
  const perms folders = perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  if (auto r = add(folder, folders); !r) return r;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      if (auto r = add(it->path(), folders); !r) return r;
  if (ec) return makeError(fmt::format("cannot read folder {}: {}", pathString(folder), ec.message()));
  for (const TreeFile& f : tree.files)
    if (auto r = add(f.path, perms::group_read | perms::others_read); !r) return r;
  return {};
}

}  // namespace

Result<MirrorSummary> mirrorMaven(const fs::path& folder) {
  auto tree = walkTree(folder);
  if (!tree) return tree.error();
  if (auto r = readableByAll(folder, *tree); !r) return r.error();
  std::set<std::string> present;
  std::vector<const TreeFile*> artifacts;
  std::vector<fs::path> paths;
  for (const TreeFile& f : tree->files) {
    if (isSidecar(f.rel)) {
      present.insert(f.rel);
      continue;
    }
    artifacts.push_back(&f);
    paths.push_back(f.path);
  }
  auto digests = hashFiles(paths);
  if (!digests) return digests.error();

  MirrorSummary sum;
  std::vector<std::string> wrong;
  for (size_t i = 0; i < artifacts.size(); ++i) {
    const TreeFile& a = *artifacts[i];
    const std::string& sha = (*digests)[i].sha1;
    const fs::path digestFile = a.path.parent_path() / u8path(a.path.filename().native() + ".sha1");
    if (present.contains(a.rel + ".sha1")) {
      auto text = platform::readWholeFile(digestFile, 4096);
      if (!text) return text.error();
      // "<40 hex digits>", optionally followed by blanks and a file name.
      std::string t = trimSpace(*text);
      std::string said = asciiLower(t.substr(0, t.find_first_of(" \t\r\n")));
      if (said != sha) {
        wrong.push_back(fmt::format("{}.sha1 says \"{}\", but the file's SHA-1 is {}", a.rel, shownPath(said), sha));
        continue;
      }
      ++sum.checked;
      continue;
    }
    if (auto r = platform::replaceFile(digestFile, sha, 0644); !r) return r.error();
    ++sum.written;
  }
  if (!wrong.empty()) {
    std::string msg = fmt::format("{} digest file(s) disagree with their artifacts (fix or delete them):", wrong.size());
    for (const auto& w : wrong) msg += "\n  " + w;
    return makeError(msg);
  }
  return sum;
}

std::vector<std::string> mirrorLayoutWarnings(const fs::path& folder, const std::string& neoforge) {
  std::vector<std::string> out;
  std::error_code ec;
  // "cp -r libraries maven/" gives maven/libraries/net/...; the launcher asks
  // for maven/net/... and would never find it.
  if (fs::is_directory(folder / "libraries", ec))
    out.push_back(fmt::format("{}/libraries/ holds a copied libraries folder; the launcher looks for {}/net/..., so "
                              "copy what is inside it instead (cp -r libraries/. {}/)",
                              pathString(folder), pathString(folder), pathString(folder)));
  const std::string dir = "net/neoforged/neoforge/" + neoforge;
  if (neoforge.empty()) {
    if (!fs::is_directory(folder / "net/neoforged/neoforge", ec))
      out.push_back(fmt::format("{} holds no net/neoforged/neoforge/: no NeoForge installer is mirrored",
                                pathString(folder)));
  } else if (const std::string jar = dir + "/neoforge-" + neoforge + "-installer.jar";
             !fs::is_regular_file(folder / u8path(jar), ec)) {
    out.push_back(fmt::format("{} holds no {}: players whose provider blocks maven.neoforged.net cannot install "
                              "NeoForge {}",
                              pathString(folder), jar, neoforge));
  }
  return out;
}

}  // namespace telvo::packtool
