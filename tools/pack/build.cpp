// SPDX-License-Identifier: MIT
#include "build.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <optional>

#include "core/fs.hpp"
#include "core/strings.hpp"
#include "crypto/digest.hpp"
#include "crypto/signing.hpp"
#include "pack/authenticode.hpp"
#include "pack/slot_patch.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"
#include "platform/safe_join.hpp"
#include "tree.hpp"
#include "zip_out.hpp"

namespace telvo::packtool {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- Globs ----

namespace {

// One name against one element of a pattern: '*' and '?' (one UTF-8
// character) with backtracking to the last '*'.
bool matchName(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
  auto charLen = [&](size_t at) {
    size_t n = 1;
    while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
    return n;
  };
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (pi < p.size() && p[pi] == '?') {
      ++pi;
      si += charLen(si);
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      si = starS += charLen(starS);
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool matchParts(const std::vector<std::string_view>& p, size_t i, const std::vector<std::string_view>& s, size_t j) {
  if (i == p.size()) return j == s.size();
  if (p[i] == "**") {
    for (size_t k = j; k <= s.size(); ++k)
      if (matchParts(p, i + 1, s, k)) return true;
    return false;
  }
  return j < s.size() && matchName(p[i], s[j]) && matchParts(p, i + 1, s, j + 1);
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view path) {
  return matchParts(splitOn(pattern, '/'), 0, splitOn(path, '/'), 0);
}

// ---- The description ----

namespace {

struct Decoder {
  const std::string& file;
  std::optional<Error> error;

  void fail(const std::string& key, std::string_view what) {
    if (!error) error = makeError(fmt::format("{}: \"{}\" {}", file, key, what));
  }
  void str(const json& v, const std::string& key, std::string& out) {
    if (v.is_string()) out = v.get<std::string>();
    else fail(key, "must be a string");
  }
  void strList(const json& v, const std::string& key, std::vector<std::string>& out) {
    if (!v.is_array()) return fail(key, "must be a list of strings");
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) return fail(fmt::format("{}[{}]", key, i), "must be a string");
      out.push_back(v[i].get<std::string>());
    }
  }
  // Each known key with its reader; anything else is a mistake worth hearing
  // about (a misspelt "strict_dir" would otherwise clean nothing, silently).
  template <class Table>
  void object(const json& v, const std::string& where, const Table& table) {
    if (!v.is_object()) return fail(where, "must be an object");
    for (const auto& [key, value] : v.items()) {
      const std::string shown = where.empty() ? key : where + "." + key;
      auto it = table.find(key);
      if (it == table.end()) {
        if (!error) error = makeError(fmt::format("{}: unknown key \"{}\"", file, shown));
        continue;
      }
      it->second(value, shown);
    }
  }
};

using Field = std::function<void(const json&, const std::string&)>;

bool dottedNumbers(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.back() == '.' || v.find("..") != std::string_view::npos) return false;
  return v.find_first_not_of("0123456789.") == std::string_view::npos;
}

// A launcher block that players' launchers would choke on: no build to
// compare with, or a digest no download can ever match.
Result<void> checkLauncherBlock(const LauncherBlock& l, const std::string& name) {
  if (!l.present) return {};
  if (!dottedNumbers(l.version))
    return makeError(fmt::format("{}: \"launcher.version\" must be dotted numbers such as 1.5.1, not \"{}\"", name,
                                 l.version));
  // With "file" the build publishes the launcher itself and knows where.
  if ((l.file.empty() || !l.url.empty()) && !l.url.starts_with("http://") && !l.url.starts_with("https://"))
    return makeError(fmt::format("{}: \"launcher.url\" must be an http:// or https:// address", name));
  if (l.file.empty() && l.sha1.empty())
    return makeError(fmt::format("{}: \"launcher\" needs \"file\" (the build beside the description)", name));
  if (!l.sha1.empty() &&
      (l.sha1.size() != 40 || l.sha1.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
    return makeError(fmt::format("{}: \"launcher.sha1\" must be 40 hexadecimal digits", name));
  return {};
}

}  // namespace

Result<PackDescription> parseDescription(std::string_view text, const std::string& name) {
  json doc;
  // The JSON reader keeps the last of two equal keys: an operator who adds
  // "strict_dirs" again below the first one would lose the first silently.
  struct Level {
    bool object;
    std::string name;  // the path shown for what is inside it
    std::set<std::string> keys;
    std::string lastKey;
  };
  std::vector<Level> levels;
  std::string twice;
  auto inner = [&] {
    if (levels.empty()) return std::string();
    const Level& up = levels.back();
    if (!up.object) return up.name + "[]";
    return up.name.empty() ? up.lastKey : up.name + "." + up.lastKey;
  };
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: levels.push_back({true, inner(), {}, {}}); break;
      case json::parse_event_t::array_start: levels.push_back({false, inner(), {}, {}}); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case json::parse_event_t::key:
        if (!levels.empty() && parsed.is_string()) {
          Level& at = levels.back();
          at.lastKey = parsed.get<std::string>();
          if (!at.keys.insert(at.lastKey).second && twice.empty()) twice = inner();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    doc = json::parse(text, watch);
  } catch (const json::exception& e) {
    return makeError(fmt::format("{}: not valid JSON: {}", name, e.what()));
  }
  if (!twice.empty())
    return makeError(fmt::format("{}: the key \"{}\" is given twice (only the last would count): keep one", name,
                                 twice));
  if (!doc.is_object()) return makeError(fmt::format("{}: must be a JSON object", name));
  PackDescription d;
  Decoder dec{name, std::nullopt};
  auto s = [&](std::string& out) -> Field { return [&dec, &out](const json& v, const std::string& k) { dec.str(v, k, out); }; };
  std::map<std::string, Field> launcher{
      {"version", s(d.launcher.version)}, {"url", s(d.launcher.url)},
      {"sha1", s(d.launcher.sha1)},       {"file", s(d.launcher.file)}};
  std::map<std::string, Field> top{
      {"base_url", s(d.baseURL)},
      {"files_url", s(d.filesURL)},
      {"pack_version", s(d.packVersion)},
      {"minecraft", s(d.minecraft)},
      {"neoforge", s(d.neoforge)},
      {"server", s(d.server)},
      {"server_name", s(d.serverName)},
      {"map_url", s(d.mapURL)},
      {"wiki_url", s(d.wikiURL)},
      {"news_file", s(d.newsFile)},
      {"java_major",
       [&](const json& v, const std::string& k) {
         if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 1000)
           d.javaMajor = v.get<int>();
         else
           dec.fail(k, "must be a whole number such as 21");
       }},
      {"strict_dirs", [&](const json& v, const std::string& k) { dec.strList(v, k, d.strictDirs); }},
      {"lite_skip", [&](const json& v, const std::string& k) { dec.strList(v, k, d.liteSkip); }},
      {"modes",
       [&](const json& v, const std::string& k) {
         if (!v.is_array()) return dec.fail(k, "must be a list of {\"glob\": ..., \"mode\": ...}");
         for (size_t i = 0; i < v.size(); ++i) {
           ModeRule rule;
           const std::string at = fmt::format("{}[{}]", k, i);
           std::map<std::string, Field> fields{{"glob", s(rule.glob)}, {"mode", s(rule.mode)}};
           dec.object(v[i], at, fields);
           if (!v[i].is_object()) return;
           if (!v[i].contains("glob") || rule.glob.empty()) dec.fail(at + ".glob", "is missing or empty");
           if (rule.mode != "" && rule.mode != "once" && rule.mode != "extract-missing")
             dec.fail(at + ".mode", "must be \"\", \"once\" or \"extract-missing\"");
           d.modes.push_back(std::move(rule));
         }
       }},
      {"launcher",
       [&](const json& v, const std::string& k) {
         d.launcher.present = true;
         dec.object(v, k, launcher);
       }},
  };
  dec.object(doc, "", top);
  if (dec.error) return *dec.error;
  if (d.baseURL.empty()) return makeError(fmt::format("{}: \"base_url\" is missing", name));
  // Without these every player's launcher would install nothing or the
  // wrong Java; nothing sensible can stand in for them.
  for (const auto& [key, missing] : {std::pair{"minecraft", d.minecraft.empty()}, std::pair{"neoforge", d.neoforge.empty()},
                                     std::pair{"java_major", !doc.contains("java_major")}})
    if (missing) return makeError(fmt::format("{}: \"{}\" is missing", name, key));
  if (!d.launcher.file.empty() && !d.launcher.sha1.empty())
    return makeError(fmt::format("{}: \"launcher.file\" and \"launcher.sha1\" both given; keep one", name));
  if (auto r = checkLauncherBlock(d.launcher, name); !r) return r.error();
  return d;
}

// ---- The build ----

namespace {

// The address of a file: the base followed by the path, every byte outside
// the unreserved set percent-encoded, so Cyrillic names and blanks travel.
std::string addressOf(const std::string& base, std::string_view rel) {
  std::string out = base;
  for (char ch : rel) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("-._~/").find(ch) != std::string_view::npos) out.push_back(ch);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::string> baseAddress(std::string url, const std::string& key) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return makeError(fmt::format("\"{}\" must be an http:// or https:// address: {}", key, url));
  if (!url.ends_with("/")) url += "/";
  return url;
}

std::string modeOf(const PackDescription& d, std::string_view rel, bool folder) {
  for (const ModeRule& r : d.modes) {
    if (!globMatch(r.glob, rel)) continue;
    // Archive rules take folders; file rules take files.
    if ((r.mode == "extract-missing") != folder) continue;
    return r.mode;
  }
  return "";
}

// Two paths that differ only in letter case are one file on Windows.
Result<void> noCaseTwins(const std::vector<std::string>& paths, std::string_view where) {
  std::map<std::string, std::string> seen;
  for (const std::string& p : paths) {
    auto [it, fresh] = seen.emplace(lowerText(p), p);
    if (!fresh)
      return makeError(fmt::format("{0}{1} and {0}{2} differ only in letter case: on Windows they are one file",
                                   where, it->second, p));
  }
  return {};
}

struct Archive {
  std::string folder;  // the pack file's path: where its entries are unpacked
  std::string bytes;
  std::string sha1;
};

Result<Archive> zipFolder(const TreeFile& folder, std::vector<std::string>& leftOut) {
  auto tree = walkTree(folder.path, {}, isJunkName);
  if (!tree) return makeError(folder.rel + "/: " + tree.error().message);
  for (const std::string& rel : tree->skipped) leftOut.push_back(folder.rel + "/" + rel);
  std::vector<std::string> names;
  ZipOut zip;
  for (const TreeFile& f : tree->files) {
    if (auto why = windowsProblem(f.rel); !why.empty())
      return makeError(fmt::format("{}/{}: {}", folder.rel, f.rel, why));
    names.push_back(f.rel);
    auto data = platform::readWholeFile(f.path, std::uint64_t{1} << 31);
    if (!data) return data.error();
    if (auto r = zip.add(f.rel, *data); !r) return makeError(folder.rel + ": " + r.error().message);
  }
  if (auto r = noCaseTwins(names, folder.rel + "/"); !r) return r.error();
  Archive a{folder.rel, zip.finish(), {}};
  a.sha1 = crypto::sha1Hex(a.bytes);
  return a;
}

std::string objectPath(const std::string& sha1) { return "objects/" + sha1.substr(0, 2) + "/" + sha1; }

// A folder nginx must be able to list its way through, whatever the umask
// was when it was made: a 0750 folder answers every request below it with
// 403.
Result<void> servedFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return makeError(fmt::format("cannot create {}: {}", pathString(dir), ec.message()));
  const auto readable = fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const auto now = fs::status(dir, ec).permissions();
  if (!ec && (now & readable) != readable) fs::permissions(dir, readable, fs::perm_options::add, ec);
  if (ec) return makeError(fmt::format("cannot make {} readable to the web server: {}", pathString(dir), ec.message()));
  return {};
}

// Copies a file to its object, unless an object of that name and size is
// already there (written by an earlier build: objects are only ever renamed
// into place whole). The copy is hashed again, so a file changed since it
// was hashed never lands under a wrong name.
Result<bool> placeObject(const fs::path& source, const fs::path& output, const FileDigest& digest) {
  const fs::path target = output / u8path(objectPath(digest.sha1));
  std::error_code ec;
  if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) == digest.size && !ec) return false;
  if (auto r = servedFolder(output / "objects"); !r) return r.error();
  if (auto r = servedFolder(target.parent_path()); !r) return r.error();
  fs::path tmp = target;
  tmp += ".part";
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return makeError(fmt::format("cannot copy {} to {}: {}", pathString(source), pathString(tmp), ec.message()));
  auto again = hashFiles({tmp});
  if (!again || (*again)[0].sha1 != digest.sha1) {
    fs::remove(tmp, ec);
    return makeError(fmt::format("{} changed while the pack was built; build again", pathString(source)));
  }
  fs::permissions(tmp, fs::perms(0644), ec);
  if (auto r = platform::renameReplacing(tmp, target); !r) {
    fs::remove(tmp, ec);
    return r.error();
  }
  return true;
}

// How to fix a build's slots. A signed copy cannot be patched (that would
// break its signature): the unsigned build it was made from is patched and
// signed again.
std::string patchHint(bool signedCopy, const std::string& shown, const std::string& options,
                      const std::string& address) {
  const std::string tail = address.empty() ? "" : " " + address;
  if (!signedCopy) return fmt::format("patch it: telvo-patch {}{}{}", options, shown, tail);
  return fmt::format("patch the unsigned build it was signed from, not this signed copy: telvo-patch {}<unsigned "
                     "TELVO.exe>{}, then sign it again and put the signed copy at {}",
                     options, tail, shown);
}

// The build players will update themselves to must read this very pack and
// call itself the version the manifest announces: a build with another
// address strands every player, one with another version downloads itself
// again at every start. It must also trust the key this manifest is signed
// with (or none when it is not signed): with another key, or with a key
// beside an unsigned manifest, every updated launcher refuses the pack. While
// the pack moves to a new key, the build trusts both, the old and the new.
// A signed pack's build is itself signed (Authenticode) after patching,
// unless the operator says it goes out unsigned; a signature that no longer
// covers the file's bytes is never published.
Result<void> checkLauncherImage(const fs::path& exe, const std::string& manifestAddress, const std::string& version,
                                const std::string& publicKey, bool allowUnsigned, std::vector<std::string>& warnings) {
  auto image = pack::readExecutable(exe);
  if (!image) return makeError("launcher.file: " + image.error().message);
  const std::string shown = pathString(exe);
  const auto signature = pack::checkAuthenticode(*image);
  const bool signedCopy = signature.check != pack::SignatureCheck::Unsigned;
  auto address = pack::slotAddressOf(*image);
  if (!address) return makeError(fmt::format("launcher.file {}: {}", shown, address.error().message));
  if (*address != manifestAddress)
    return makeError(fmt::format("launcher.file {} reads its manifest from \"{}\", not from this pack's {} ({})",
                                 shown, *address, manifestAddress, patchHint(signedCopy, shown, "", manifestAddress)));
  auto built = pack::launcherVersionOf(*image);
  if (!built) return makeError(fmt::format("launcher.file {}: {}", shown, built.error().message));
  if (*built != version)
    return makeError(fmt::format("launcher.file {} is version {}, but \"launcher.version\" says {}", shown, *built,
                                 version));
  auto key = pack::slotKeyOf(*image);
  if (!key) return makeError(fmt::format("launcher.file {}: {}", shown, key.error().message));
  auto nextKey = pack::slotNextKeyOf(*image);
  if (!nextKey) return makeError(fmt::format("launcher.file {}: {}", shown, nextKey.error().message));
  if (publicKey.empty() && (!key->empty() || !nextKey->empty()))
    return makeError(fmt::format("launcher.file {} takes only manifests signed by {}, but this pack is built without "
                                 "--key: sign it with that key",
                                 shown, key->empty() ? *nextKey : *key));
  if (!publicKey.empty() && *key != publicKey && *nextKey != publicKey)
    return makeError(fmt::format("launcher.file {} {}, but the manifest is signed by {} ({})", shown,
                                 key->empty()       ? std::string("holds no pack key")
                                 : nextKey->empty() ? "trusts the key " + *key
                                                    : "trusts the keys " + *key + " and " + *nextKey,
                                 publicKey, patchHint(signedCopy, shown, "--key " + publicKey + " ", "")));
  if (signature.check == pack::SignatureCheck::Broken)
    return makeError(fmt::format("launcher.file {}: the Authenticode signature is broken ({}); Windows would refuse "
                                 "it. Sign the unsigned build again and put the signed copy there",
                                 shown, signature.detail));
  if (signature.check == pack::SignatureCheck::Unchecked)
    warnings.push_back(fmt::format("launcher.file {}: its Authenticode signature uses {}, which is not checked "
                                   "here; osslsigncode verify checks it",
                                   shown, signature.detail));
  if (!publicKey.empty() && !allowUnsigned && !signedCopy)
    return makeError(fmt::format("launcher.file {} carries no Authenticode signature: sign it with osslsigncode "
                                 "after patching, or give --allow-unsigned-launcher to publish it unsigned",
                                 shown));
  return {};
}

// Refusals that need the walked folder: rules that match nothing (a typo
// that silently changes nothing) and strict folders nothing is listed under.
Result<void> checkAgainstTree(const PackDescription& d, const Tree& tree, const std::vector<std::string>& strict,
                              const std::string& descName, const BuildOptions& options) {
  for (size_t i = 0; i < d.modes.size(); ++i) {
    const ModeRule& r = d.modes[i];
    const bool folders = r.mode == "extract-missing";
    bool used = false;
    for (const TreeFile& f : folders ? tree.folders : tree.files) used = used || globMatch(r.glob, f.rel);
    if (!used)
      return makeError(fmt::format("{}: modes[{}] \"{}\" matches no {} in the pack folder", descName, i, r.glob,
                                   folders ? "folder" : "file"));
  }
  if (options.allowEmptyStrict) return {};
  for (const std::string& s : strict) {
    bool listed = false;
    for (const auto* list : {&tree.files, &tree.folders})
      for (const TreeFile& f : *list) listed = listed || f.rel.starts_with(s + "/");
    if (!listed)
      return makeError(fmt::format("{}: strict folder \"{}\" has no file in the pack folder, so every player's {}/ "
                                   "would be emptied (give --allow-empty-strict if that is meant)",
                                   descName, s, s));
  }
  return {};
}

// Whether a Maven digest file's text starts with sha1 (either letter case).
bool startsWithDigest(std::string_view text, const std::string& sha1) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  const std::string_view digest = text.substr(0, text.find_first_of(" \t\r\n"));
  return asciiLower(digest) == sha1;
}

// The installer's digest from the mirror beside the manifest, checked against
// the digest file that telvo-pack mirror wrote. Without an installer (when
// the operator allows it) empty: the launcher then asks the official
// repository, which some players' providers block.
Result<std::string> installerDigest(const fs::path& output, const std::string& version, bool allowNoMirror,
                                    const std::string& descName) {
  const fs::path maven = output / "maven";
  if (version.find_first_of("/\\") != std::string::npos || version.find("..") != std::string::npos) {
    if (allowNoMirror) return std::string();
    return makeError(fmt::format("{}: \"neoforge\" \"{}\" is not a version that a mirror can hold", descName, version));
  }
  const std::string rel = "net/neoforged/neoforge/" + version + "/neoforge-" + version + "-installer.jar";
  const fs::path jar = maven / u8path(rel);
  fs::path published = jar;
  published += ".sha1";
  if (!telvo::exists(jar)) {
    if (allowNoMirror) return std::string();
    return makeError(fmt::format("{} holds no {}: players whose provider blocks maven.neoforged.net could not install "
                                 "NeoForge {}. Mirror it (docs/operators.md, step 4) and run telvo-pack mirror {} {}; "
                                 "or give --allow-no-mirror to publish without it",
                                 pathString(maven), rel, version, pathString(maven), descName));
  }
  if (!telvo::exists(published))
    return makeError(fmt::format("{} has no digest file beside it: run telvo-pack mirror {} {}", pathString(jar),
                                 pathString(maven), descName));
  auto digests = hashFiles({jar});
  if (!digests) return digests.error();
  const std::string sha1 = digests->front().sha1;
  auto text = platform::readWholeFile(published, 4096);
  if (!text) return text.error();
  if (!startsWithDigest(*text, sha1))
    return makeError(fmt::format("{} disagrees with {}: run telvo-pack mirror again", pathString(published),
                                 pathString(jar)));
  return sha1;
}

// One build at a time in an output folder: two at once could leave the
// signature of one beside the manifest of the other. The lock is the
// folder's own (flock on it), so nothing extra is served, and a build that
// is killed lets go of it with its process.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<void> take(const fs::path& dir, const std::function<void()>& onWait) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return makeError(fmt::format("cannot open {}: {}", pathString(dir), std::strerror(errno)));
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK)
      return makeError(fmt::format("cannot lock {}: {}", pathString(dir), std::strerror(errno)));
    if (onWait) onWait();
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) return makeError(fmt::format("cannot lock {}: {}", pathString(dir), std::strerror(errno)));
    return {};
  }

 private:
  int fd_ = -1;
};

std::string shownTime(std::int64_t t) {
  const std::time_t when = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[40];
  if (!::gmtime_r(&when, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
    return std::to_string(t);
  return fmt::format("{} ({})", t, text);
}

// The served manifest's signing time; none when it is not signed. A
// manifest that cannot be read is reported and does not hold the build up:
// building anew is how a broken one is fixed.
std::optional<std::int64_t> currentSigningTime(const fs::path& manifest, std::vector<std::string>& warnings) {
  if (!telvo::exists(manifest)) return std::nullopt;
  auto text = platform::readWholeFile(manifest, std::uint64_t{1} << 28);
  try {
    if (text) {
      const json doc = json::parse(*text);
      if (!doc.is_object() || !doc.contains("signed_at")) return std::nullopt;
      if (doc["signed_at"].is_number_integer()) return doc["signed_at"].get<std::int64_t>();
    }
  } catch (const json::exception&) {
  }
  warnings.push_back(fmt::format("{}: its signing time cannot be read; players refuse a manifest signed before the "
                                 "last one they took",
                                 pathString(manifest)));
  return std::nullopt;
}

// Players keep the newest signing time they took and refuse anything signed
// before it (an equal time only with the same bytes), so the new manifest
// must be signed later than the served one; and a time far ahead would make
// every player refuse every later manifest signed by the clock.
Result<std::int64_t> chooseSigningTime(const Signing& signing, const fs::path& output, const BuildOptions& options,
                                       std::vector<std::string>& warnings) {
  auto clock = [&] { return options.clock ? options.clock() : static_cast<std::int64_t>(std::time(nullptr)); };
  const fs::path manifest = output / "manifest.json";
  const auto current = currentSigningTime(manifest, warnings);
  std::int64_t when = 0;
  if (signing.signedAt) {
    when = *signing.signedAt;
    if (current && when <= *current)
      return makeError(fmt::format("the signing time {} is not later than that of the served {}, {}: every player "
                                   "who has taken that one would refuse this manifest as an old copy. Give a later "
                                   "SOURCE_DATE_EPOCH, or none to sign with the clock",
                                   shownTime(when), pathString(manifest), shownTime(*current)));
  } else {
    when = clock();
    if (current && when <= *current) {
      if (*current - when > 1)
        return makeError(fmt::format("the served {} was signed at {}, later than this machine's clock says it is now, "
                                     "{}: players who have taken it refuse every manifest signed before then. Check "
                                     "the clock, or give SOURCE_DATE_EPOCH={}",
                                     pathString(manifest), shownTime(*current), shownTime(when), *current + 1));
      // Signed within this very second by the build before: the next second
      // is a later time.
      while ((when = clock()) <= *current) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (const std::int64_t now = clock(); when > now + 24 * 3600)
    return makeError(fmt::format("the signing time {} is more than a day ahead of this machine's clock, {}: every "
                                 "player who took this manifest would refuse every later one signed by the clock "
                                 "until then. Check SOURCE_DATE_EPOCH",
                                 shownTime(when), shownTime(now)));
  return when;
}

}  // namespace

bool isJunkName(std::string_view name) {
  const std::string lower = asciiLower(name);
  for (std::string_view exact : {".ds_store", "thumbs.db", "ehthumbs.db", "desktop.ini", ".directory"})
    if (lower == exact) return true;
  for (std::string_view suffix : {".swp", ".swo", ".swx"})
    if (lower.ends_with(suffix)) return true;
  return name.ends_with('~') || name.starts_with(".#") || name.starts_with("._") ||
         (name.size() > 1 && name.starts_with('#') && name.ends_with('#'));
}

Result<std::optional<std::int64_t>> signingTime() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!epoch) return std::optional<std::int64_t>();
  std::string_view t = epoch;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 0)
    return makeError(fmt::format("SOURCE_DATE_EPOCH must be a number of seconds, not \"{}\"", t));
  return std::optional<std::int64_t>(v);
}

namespace {

// A new file with exactly mode, never over an existing one, flushed whole.
Result<void> writeNewFile(const fs::path& file, std::string_view bytes, mode_t mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST)
      return makeError(fmt::format("{} already exists; it is not overwritten (a new key needs a new executable)",
                                   pathString(file)));
    return makeError(fmt::format("cannot create {}: {}", pathString(file), std::strerror(errno)));
  }
  size_t done = 0;
  bool ok = ::fchmod(fd, mode) == 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(file, ec);
    return makeError(fmt::format("cannot write {}", pathString(file)));
  }
  return {};
}

}  // namespace

Result<std::string> writeNewKey(const fs::path& file, const fs::path& publicFile) {
  // Both names are checked before either is written: running the key step
  // again must leave the pair as it was.
  std::error_code ec;
  for (const fs::path& f : {file, publicFile})
    if (!f.empty() && (fs::exists(fs::symlink_status(f, ec)) || fs::is_symlink(fs::symlink_status(f, ec))))
      return makeError(fmt::format("{} already exists; it is not overwritten (a new key needs a new executable)",
                                   pathString(f)));
  auto key = crypto::generateSigningKey();
  if (!key) return key.error();
  // Owner-only access: whoever reads it can publish to every player.
  if (auto r = writeNewFile(file, key->privatePem, 0600); !r) return r.error();
  if (!publicFile.empty())
    if (auto r = writeNewFile(publicFile, key->publicText + "\n", 0644); !r) {
      fs::remove(file, ec);
      return r.error();
    }
  return key->publicText;
}

Result<std::string> publicKeyOfFile(const fs::path& file) {
  auto pem = platform::readWholeFile(file, 1 << 16);
  if (!pem) return pem.error();
  auto pub = crypto::publicKeyOf(*pem);
  if (!pub) return makeError(fmt::format("{} is not a private key of telvo-pack keygen: {}", pathString(file),
                                         pub.error().message));
  return pub;
}

Result<PruneSummary> pruneOutput(const fs::path& output, bool remove, std::int64_t graceSeconds,
                                 const std::function<std::int64_t()>& clock) {
  FolderLock lock;
  if (auto r = lock.take(output, {}); !r) return r.error();
  const fs::path manifest = output / "manifest.json";
  struct stat st {};
  if (::stat(manifest.c_str(), &st) != 0)
    return makeError(fmt::format("{}: {}; without a served manifest nothing tells which objects are in use",
                                 pathString(manifest), std::strerror(errno)));
  auto text = platform::readWholeFile(manifest, std::uint64_t{1} << 28);
  if (!text) return text.error();
  // Every digest the manifest names, whatever its entry: files, archives and
  // the launcher build share the objects folder.
  std::set<std::string> named;
  try {
    const json doc = json::parse(*text);
    for (const json& f : doc.value("files", json::array()))
      if (f.is_object() && f.contains("sha1") && f["sha1"].is_string())
        named.insert(asciiLower(f["sha1"].get<std::string>()));
    if (doc.contains("launcher") && doc["launcher"].is_object() && doc["launcher"].value("sha1", json()).is_string())
      named.insert(asciiLower(doc["launcher"]["sha1"].get<std::string>()));
  } catch (const json::exception& e) {
    return makeError(fmt::format("{} cannot be read ({}): build it again before pruning", pathString(manifest),
                                 e.what()));
  }
  PruneSummary summary;
  summary.publishedAt = static_cast<std::int64_t>(st.st_mtime);
  std::error_code ec;
  for (const char* folder : {"objects", "archives"}) {
    if (!fs::is_directory(output / folder, ec)) continue;
    for (fs::recursive_directory_iterator it(output / folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string name = it->path().filename().string();
      if (std::string_view(folder) == "archives" && name.ends_with(".zip")) name.resize(name.size() - 4);
      if (!named.contains(name)) summary.unnamed.push_back(pathString(it->path().lexically_relative(output)));
    }
    if (ec) return makeError(fmt::format("cannot read folder {}: {}", pathString(output / folder), ec.message()));
  }
  std::sort(summary.unnamed.begin(), summary.unnamed.end());
  if (!remove || summary.unnamed.empty()) return summary;
  const std::int64_t now = clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
  if (now < summary.publishedAt + graceSeconds)
    return makeError(fmt::format("{} was published at {}: players who read the manifest before it may still be "
                                 "downloading these {} file(s) until {}; remove them after that",
                                 pathString(manifest), shownTime(summary.publishedAt), summary.unnamed.size(),
                                 shownTime(summary.publishedAt + graceSeconds)));
  for (const std::string& rel : summary.unnamed) {
    fs::remove(output / rel, ec);
    if (ec) return makeError(fmt::format("cannot remove {}: {}", pathString(output / rel), ec.message()));
  }
  summary.removed = true;
  return summary;
}

Result<BuildSummary> buildPack(const fs::path& packFolder, const fs::path& descriptionFile, const fs::path& output,
                               const BuildOptions& options) {
  const Signing& signing = options.signing;
  const std::string descName = pathString(descriptionFile);
  auto text = platform::readWholeFile(descriptionFile, 1 << 20);
  if (!text) return text.error();
  auto parsed = parseDescription(*text, descName);
  if (!parsed) return parsed.error();
  const PackDescription& d = *parsed;
  auto base = baseAddress(d.baseURL, "base_url");
  if (!base) return makeError(descName + ": " + base.error().message);
  auto filesBase = baseAddress(d.filesURL.empty() ? *base + "files/" : d.filesURL, "files_url");
  if (!filesBase) return makeError(descName + ": " + filesBase.error().message);
  if (options.objects && !d.filesURL.empty())
    return makeError(fmt::format("{}: \"files_url\" is for the folder layout; objects are served from base_url + "
                                 "\"objects/\"",
                                 descName));
  const std::string stableURL = *base + std::string(kStableLauncher);
  if (!d.launcher.file.empty() && !d.launcher.url.empty() && d.launcher.url != stableURL)
    return makeError(fmt::format("{}: \"launcher.url\" is {}, but the build is published at {} (and under its "
                                 "content address, which the manifest names): leave \"url\" out",
                                 descName, d.launcher.url, stableURL));

  std::vector<std::string> strict;
  for (std::string s : d.strictDirs) {
    while (s.size() > 1 && s.ends_with('/')) s.pop_back();
    if (s == "." || s == "/")
      return makeError(fmt::format("{}: strict_dirs \"{}\" names the game folder itself", descName, s));
    if (auto why = windowsProblem(s); !why.empty())
      return makeError(fmt::format("{}: strict_dirs \"{}\": {}", descName, s, why));
    auto at = platform::joinInside("/game", s);
    if (!at || *at == fs::path("/game"))
      return makeError(fmt::format("{}: strict_dirs \"{}\" names the game folder itself", descName, s));
    strict.push_back(s);
  }

  std::error_code ec;
  const fs::path canonPack = fs::weakly_canonical(packFolder, ec);
  const fs::path canonOut = fs::weakly_canonical(output, ec);
  if (auto rel = canonOut.lexically_relative(canonPack); !rel.empty() && *rel.begin() != "..")
    return makeError(fmt::format("the output folder {} lies inside the pack folder", pathString(output)));

  // From here on this build owns the output folder: what it checks there
  // (the served manifest, the mirror) stays as checked until it is done.
  fs::create_directories(output, ec);
  if (ec) return makeError(fmt::format("cannot create {}: {}", pathString(output), ec.message()));
  FolderLock lock;
  if (auto r = lock.take(output, options.lockWait); !r) return r.error();

  BuildSummary summary;
  auto tree = walkTree(
      packFolder, [&](const std::string& rel) { return modeOf(d, rel, true) != "extract-missing"; }, isJunkName);
  if (!tree) return tree.error();
  summary.leftOut = tree->skipped;
  if (auto r = checkAgainstTree(d, *tree, strict, descName, options); !r) return r.error();
  std::string publicKey;
  if (!signing.privatePem.empty()) {
    auto pub = crypto::publicKeyOf(signing.privatePem);
    if (!pub) return makeError("the signing key: " + pub.error().message);
    publicKey = std::move(*pub);
  }
  const fs::path launcherFile =
      d.launcher.file.empty() ? fs::path() : descriptionFile.parent_path() / u8path(d.launcher.file);
  if (!launcherFile.empty())
    if (auto r = checkLauncherImage(launcherFile, *base + "manifest.json", d.launcher.version, publicKey,
                                    options.allowUnsignedLauncher, summary.warnings);
        !r)
      return r.error();

  const fs::path manifest = output / "manifest.json";
  const fs::path sigFile = output / "manifest.json.sig";
  if (signing.privatePem.empty() && telvo::exists(sigFile))
    return makeError(fmt::format("{} is served: this pack was signed, and every player whose launcher holds the key "
                                 "refuses an unsigned manifest (the old signature does not match it). Build with "
                                 "--key; only if the pack is to go out unsigned from now on, delete that file first",
                                 pathString(sigFile)));

  auto installerSHA1 = installerDigest(output, d.neoforge, options.allowNoMirror, descName);
  if (!installerSHA1) return installerSHA1.error();

  std::vector<std::string> paths;
  std::vector<fs::path> toHash;
  for (const auto* list : {&tree->files, &tree->folders}) {
    for (const TreeFile& f : *list) {
      if (auto why = windowsProblem(f.rel); !why.empty()) return makeError(fmt::format("{}: {}", f.rel, why));
      paths.push_back(f.rel);
    }
  }
  if (auto r = noCaseTwins(paths, ""); !r) return r.error();
  for (const TreeFile& f : tree->files) toHash.push_back(f.path);
  if (!launcherFile.empty()) toHash.push_back(launcherFile);
  auto digests = hashFiles(toHash);
  if (!digests) return digests.error();

  std::vector<Archive> archives;
  for (const TreeFile& folder : tree->folders) {
    auto a = zipFolder(folder, summary.leftOut);
    if (!a) return a.error();
    archives.push_back(std::move(*a));
  }

  std::string news;
  if (!d.newsFile.empty()) {
    auto n = platform::readWholeFile(descriptionFile.parent_path() / u8path(d.newsFile), 1 << 20);
    if (!n) return makeError(fmt::format("{}: news_file: {}", descName, n.error().message));
    if (!validUTF8(*n)) return makeError(fmt::format("{}: news_file {} is not UTF-8 text", descName, d.newsFile));
    news = std::move(*n);
    while (!news.empty() && (news.back() == '\n' || news.back() == '\r')) news.pop_back();
  }

  if (!signing.privatePem.empty()) {
    auto when = chooseSigningTime(signing, output, options, summary.warnings);
    if (!when) return when.error();
    summary.signedAt = *when;
  }

  // The launcher's own key order, so that operators can read and compare.
  nlohmann::ordered_json m;
  m["pack_version"] = d.packVersion;
  m["minecraft"] = d.minecraft;
  m["neoforge"] = d.neoforge;
  if (!installerSHA1->empty()) m["neoforge_installer_sha1"] = *installerSHA1;
  m["server"] = d.server;
  m["server_name"] = d.serverName;
  m["news"] = news;
  m["map_url"] = d.mapURL;
  m["wiki_url"] = d.wikiURL;
  m["java_major"] = d.javaMajor == 0 ? 21 : d.javaMajor;
  m["strict_dirs"] = strict;
  m["lite_skip"] = d.liteSkip;
  auto files = nlohmann::ordered_json::array();
  // Archives and files together in path order: the manifest's order is the
  // order of unpacking, and a stable one keeps rebuilds byte-identical.
  std::map<std::string, nlohmann::ordered_json> entries;
  for (size_t i = 0; i < tree->files.size(); ++i) {
    nlohmann::ordered_json e;
    e["path"] = tree->files[i].rel;
    e["sha1"] = (*digests)[i].sha1;
    e["size"] = (*digests)[i].size;
    e["url"] = options.objects ? *base + objectPath((*digests)[i].sha1) : addressOf(*filesBase, tree->files[i].rel);
    if (auto mode = modeOf(d, tree->files[i].rel, false); !mode.empty()) e["mode"] = mode;
    entries.emplace(tree->files[i].rel, std::move(e));
  }
  for (const Archive& a : archives) {
    nlohmann::ordered_json e;
    e["path"] = a.folder;
    e["sha1"] = a.sha1;
    e["size"] = a.bytes.size();
    e["url"] = *base + "archives/" + a.sha1 + ".zip";
    e["mode"] = "extract-missing";
    entries.emplace(a.folder, std::move(e));
  }
  for (auto& [_, e] : entries) files.push_back(std::move(e));
  m["files"] = std::move(files);
  if (d.launcher.present) {
    // The build is published under its content address: a player who reads
    // the manifest always downloads the very bytes it names, whatever is
    // published after it.
    summary.launcherURL = launcherFile.empty() ? d.launcher.url : *base + objectPath(digests->back().sha1);
    nlohmann::ordered_json l;
    l["version"] = d.launcher.version;
    l["url"] = summary.launcherURL;
    l["sha1"] = launcherFile.empty() ? d.launcher.sha1 : digests->back().sha1;
    m["launcher"] = std::move(l);
  }
  if (!signing.privatePem.empty()) m["signed_at"] = summary.signedAt;
  const std::string doc = m.dump(2) + "\n";
  std::string signature;
  if (!signing.privatePem.empty()) {
    auto sig = crypto::signData(signing.privatePem, doc);
    if (!sig) return makeError("the signing key: " + sig.error().message);
    signature = std::move(*sig);
  }

  // Everything is checked; only now does anything reach the output folder,
  // in the order a player reads it backwards: whatever the new manifest
  // names is in place before it.
  if (auto r = servedFolder(output); !r) return r.error();
  if (!archives.empty())
    if (auto r = servedFolder(output / "archives"); !r) return r.error();
  for (const Archive& a : archives)
    if (auto r = platform::replaceFile(output / "archives" / u8path(a.sha1 + ".zip"), a.bytes, 0644); !r)
      return r.error();
  if (options.objects) {
    for (size_t i = 0; i < tree->files.size(); ++i) {
      auto placed = placeObject(tree->files[i].path, output, (*digests)[i]);
      if (!placed) return placed.error();
      summary.newObjects += *placed ? 1 : 0;
    }
  }
  if (!launcherFile.empty())
    if (auto placed = placeObject(launcherFile, output, digests->back()); !placed) return placed.error();
  if (!signature.empty()) {
    if (auto r = platform::replaceFile(sigFile, signature, 0644); !r) return r.error();
    summary.signature = sigFile;
  }
  if (auto r = platform::replaceFile(manifest, doc, 0644); !r) return r.error();
  // Last: the build new players download is never one that the served
  // manifest does not announce yet.
  if (!launcherFile.empty())
    if (auto r = platform::copyReplacing(output / u8path(objectPath(digests->back().sha1)),
                                         output / u8path(std::string(kStableLauncher)), 0644);
        !r)
      return r.error();
  summary.manifest = manifest;
  summary.publicKey = publicKey;
  summary.files = tree->files.size();
  summary.archives = archives.size();
  return summary;
}

}  // namespace telvo::packtool
