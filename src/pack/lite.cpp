// SPDX-License-Identifier: MIT
#include "pack/lite.hpp"

#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

// Far beyond any real options or settings file; a larger one counts as
// unreadable rather than being read into memory.
constexpr std::uint64_t kMaxTextFile = 16u << 20;

// A missing, unreadable or over-long file gives nothing in the same way, so callers cannot tell
// these cases apart.
std::optional<std::string> readText(const fs::path& p) {
  auto text = platform::readWholeFile(p, kMaxTextFile);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// Errors are ignored: the step goes on with what it has. The log keeps them.
void writeText(const fs::path& p, std::string_view bytes) {
  if (auto r = platform::replaceFile(p, bytes, 0644); !r) logf("lite: {}", r.error().message);
}

// Drops a '\r' only when '\n' follows it: "a\r\nb" becomes "a\nb", while a lone '\r' stays part of
// its line.
std::string withoutCR(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

// A text with n newlines gives n + 1 parts: "a\nb\n" becomes "a", "b" and "", and an empty text
// gives one empty part. joinLines turns the result back into exactly the same text.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    parts.emplace_back(text.substr(start, nl - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// options.txt as lines, and where each key's (last) line is.
struct Options {
  std::vector<std::string> lines;
  // Holds positions in lines, which stay valid when a line is appended but not when one is erased.
  std::map<std::string, size_t, std::less<>> index;

  // The key ends at the first colon, so "a:b:c" has the key "a". A line without a colon has no
  // key: it stays out of the index but is still written back.
  static std::optional<std::string> keyOf(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(0, colon));
  }
  // Gives all that follows the first colon, quotes included. A line that ends at its colon gives
  // an empty text, which is not the same as having no value.
  std::optional<std::string> value(std::string_view key) const {
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    const std::string& line = lines[it->second];
    return line.substr(line.find(':') + 1);
  }
  // Rewrites the indexed line where it stands, so the order of the file is kept; an earlier
  // duplicate of the key is not touched. A new key goes to the end.
  void set(std::string_view key, std::string_view value) {
    std::string line = std::string(key) + ":" + std::string(value);
    if (auto it = index.find(key); it != index.end()) {
      lines[it->second] = std::move(line);
      return;
    }
    lines.push_back(std::move(line));
    index[std::string(key)] = lines.size() - 1;
  }
  // Every line with one of the keys, not only the indexed one.
  void remove(const std::set<std::string, std::less<>>& keys) {
    // The index is not adjusted here, so value() and set() must not be used afterwards; applyLite
    // removes only when its last set() is done.
    std::erase_if(lines, [&](const std::string& l) {
      auto k = keyOf(l);
      return k && keys.contains(*k);
    });
  }
};

Options readOptions(const fs::path& p) {
  // Line ends are folded first, so that the loop below also strips trailing blank lines that ended
  // in "\r\n".
  std::string text = withoutCR(readText(p).value_or(""));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Options o;
  // For an empty text splitLines would give one empty line, and the first option set would then
  // follow a blank line.
  if (text.empty()) return o;
  o.lines = splitLines(text);
  for (size_t i = 0; i < o.lines.size(); ++i)
    if (auto k = Options::keyOf(o.lines[i])) o.index[*k] = i;
  return o;
}

// Ends the file with exactly one '\n', however many blank lines stood there. Lines that were read
// with "\r\n" are written with '\n'.
void writeOptions(const fs::path& p, const Options& o) {
  std::string text = joinLines(o.lines);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text.push_back('\n');
  writeText(p, text);
}

// The backup, when the file could be read. A file that is not JSON counts as
// present and empty; values that are not text are passed over.
std::optional<std::map<std::string, std::string>> readBackup(const fs::path& p) {
  auto text = readText(p);
  if (!text) return std::nullopt;
  std::map<std::string, std::string> out;
  if (auto doc = json::parse(*text); doc && doc->is_object())
    for (const auto& [k, v] : doc->items())
      if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

// Compact, keys in sorted order (the map's), U+0000 as \u0000.
std::string encodeBackup(const std::map<std::string, std::string>& backup) {
  json::Json doc = json::Json::object();
  for (const auto& [k, v] : backup) doc[k] = v;
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw.
  return doc.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

fs::path liteBackupPath(const Paths& paths) { return paths.data / "lite-backup.json"; }
fs::path optionsPath(const Paths& paths) { return paths.game / "options.txt"; }
fs::path irisPath(const Paths& paths) { return paths.game / "config" / "iris.properties"; }

bool liteSkipped(const Manifest& manifest, std::string_view path) {
  const std::string lower = lowerText(path);
  if (lower.size() < 5 || !lower.starts_with("mods/")) return false;
  // Only the part after the last slash is compared: "mods/extra/Foo.jar" is tested as "foo.jar",
  // so an entry "extra" does not match it.
  const std::string name = lower.substr(lower.rfind('/') + 1);
  for (const auto& entry : manifest.LiteSkip)
    if (!entry.empty() && name.find(lowerText(entry)) != std::string::npos) return true;
  return false;
}

std::string irisState(const Paths& paths) {
  auto text = readText(irisPath(paths));
  if (!text) return "";
  return text->find("enableShaders=true") != std::string::npos ? "true" : "false";
}

// Every line that starts with the switch is rewritten, duplicates too; when there is none, one is
// added at the end.
void setIris(const Paths& paths, bool on) {
  const fs::path p = irisPath(paths);
  auto text = readText(p);
  if (!text) return;
  const std::string line = on ? "enableShaders=true" : "enableShaders=false";
  auto parts = splitLines(withoutCR(*text));
  bool found = false;
  for (auto& part : parts) {
    if (!part.starts_with("enableShaders=")) continue;
    part = line;
    found = true;
  }
  if (!found) parts.push_back(line);
  writeText(p, joinLines(parts));
}

void applyLite(const Paths& paths, bool on) {
  const fs::path options = optionsPath(paths);
  const fs::path backupFile = liteBackupPath(paths);
  Options o = readOptions(options);
  auto backup = readBackup(backupFile);

  if (on) {
    // An existing backup is kept: lite mode is then already applied, and saving again would put
    // the lite values in place of the player's own.
    if (!backup) {
      std::map<std::string, std::string> b;
      // An option without a line is saved as kAbsent, so that restoring can delete the line again;
      // an option with an empty value is saved as "".
      for (const auto& [key, value] : kLiteOptions) b[std::string(key)] = o.value(key).value_or(std::string(kAbsent));
      b["iris"] = irisState(paths);
      writeText(backupFile, encodeBackup(b));
    }
    for (const auto& [key, value] : kLiteOptions) o.set(key, value);
    setIris(paths, false);
    writeOptions(options, o);
    return;
  }

  if (!backup) return;  // lite mode was never applied: not a byte changes
  std::set<std::string, std::less<>> absent;
  for (const auto& [key, value] : kLiteOptions) {
    auto it = backup->find(std::string(key));
    // A key the backup does not hold leaves the option as it is now.
    if (it == backup->end()) continue;
    if (it->second == kAbsent)
      absent.insert(std::string(key));
    else
      o.set(key, it->second);
  }
  o.remove(absent);
  // The backup goes last: should anything stop half-way, the next play still
  // finds it and restores again.
  writeOptions(options, o);
  // Lite mode has already switched the shaders off, so only a saved "true" needs a write.
  if (auto it = backup->find("iris"); it != backup->end() && it->second == "true") setIris(paths, true);
  std::error_code ec;
  fs::remove(backupFile, ec);
  if (ec) logf("lite: remove {}: {}", pathString(backupFile), ec.message());
}

}  // namespace telvo::pack
