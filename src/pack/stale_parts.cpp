// SPDX-License-Identifier: MIT
#include "pack/stale_parts.hpp"

#include <chrono>
#include <functional>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace telvo::pack {

namespace fs = std::filesystem;

namespace {

// "<name>.<digits>.<digits>.part" or ".tmp": the writer's process id and
// <name>; a pid of 0 when the name is not of this kind.
struct PartName {
  unsigned long pid = 0;
  std::string_view base;
};

PartName partNameOf(std::string_view n) {
  if (n.ends_with(".part")) n.remove_suffix(5);
  else if (n.ends_with(".tmp")) n.remove_suffix(4);
  else return {};
  auto digitsBack = [&n]() -> std::string_view {
    const size_t dot = n.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == n.size()) return {};
    std::string_view d = n.substr(dot + 1);
    if (d.size() > 10 || d.find_first_not_of("0123456789") != std::string_view::npos) return {};
    n = n.substr(0, dot);
    return d;
  };
  if (digitsBack().empty()) return {};
  const std::string_view pid = digitsBack();
  if (pid.empty() || n.empty()) return {};
  return {std::stoul(std::string(pid)), n};
}

// Whether a part file or folder of this kind is left over: its writer is
// gone, or (a process id the system gave out again) it is older than a day.
// Never this process's own.
bool leftOver(const fs::directory_entry& e, unsigned long pid) {
  if (pid == 0 || pid == platform::processId()) return false;
  std::error_code ec;
  const auto when = e.last_write_time(ec);
  const bool old = !ec && when < fs::file_time_type::clock::now() - std::chrono::hours(24);
  return old || !platform::processRunning(pid);
}

bool removeEntry(const fs::directory_entry& e, bool folder) {
  std::error_code ec;
  const bool gone = folder ? (fs::remove_all(e.path(), ec), !ec) : platform::removeFile(e.path()).ok();
  if (gone) logf("removed stale {}", pathString(e.path()));
  return gone;
}

// In one folder (and below it when deep), the partial files and unpack
// folders whose <name> passes wanted. In the launcher's own folders (own) a
// plain ".part" file is an older launcher's, which named them without their
// writer.
int removeIn(const fs::path& dir, bool deep, bool own, const std::function<bool(std::string_view)>& wanted) {
  int removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!deep) it.disable_recursion_pending();
    std::error_code se;
    if (it->is_symlink(se)) continue;
    const bool folder = it->is_directory(se);
    if (!folder && !it->is_regular_file(se)) continue;
    const std::string name = pathString(it->path().filename());
    const PartName part = partNameOf(name);
    const bool older = own && !folder && part.pid == 0 && name.ends_with(".part");
    if (!older && (!wanted(part.base) || !leftOver(*it, part.pid))) continue;
    if (folder) it.disable_recursion_pending();
    removed += removeEntry(*it, folder) ? 1 : 0;
  }
  return removed;
}

}  // namespace

int removeStaleParts(const Paths& paths) {
  const auto any = [](std::string_view) { return true; };
  // The launcher's own folders hold nothing of the player's: every part
  // file of this kind there is one of ours. The data folder itself only at
  // its top: the game folder lies below it.
  int removed = removeIn(paths.data, false, true, any);
  for (const fs::path& own : {paths.cache, paths.data / "runtime", paths.game / "versions",
                              paths.game / "libraries", paths.game / "assets"})
    removed += removeIn(own, true, true, any);
  // Elsewhere in the game folder, only beside the files the launcher itself
  // writes there; the pack's files are cleaned by the pack's sync, which
  // knows their names.
  removed += removeIn(paths.game, false, false, [](std::string_view base) {
    return base == "servers.dat" || base == "options.txt" || base == "launcher_profiles.json";
  });
  removed += removeIn(paths.game / "config", false, false,
                      [](std::string_view base) { return base == "iris.properties"; });
  return removed;
}

int removeStalePartsOf(const fs::path& dir, const std::set<std::string, std::less<>>& names) {
  return removeIn(dir, false, false, [&names](std::string_view base) { return names.contains(base); });
}

}  // namespace telvo::pack
