// SPDX-License-Identifier: MIT
#include "launch/natives.hpp"

#include <cctype>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "pack/unzip.hpp"
#include "platform/safe_join.hpp"

namespace telvo::launch {

namespace fs = std::filesystem;

std::pair<std::string, bool> nativeEntry(const std::string& name) {
  // Archives name folders with either separator; the tests read both as '/'.
  std::string lower = name;
  for (char& c : lower) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view l = lower;
  if (l.starts_with("meta-inf") || l.ends_with("/")) return {{}, false};
  if (!l.ends_with(".dll") && !l.ends_with(".so") && !l.ends_with(".dylib")) return {{}, false};
  if (l.find("arm64") != std::string_view::npos || l.find("/x86/") != std::string_view::npos) return {{}, false};
  size_t slash = name.find_last_of("/\\");
  return {slash == std::string::npos ? name : name.substr(slash + 1), true};
}

void extractNatives(const install::VersionJSON& merged, const fs::path& gameDir, const fs::path& nativesDir,
                    std::string_view os) {
  // A library left from an earlier start must not be loaded by this one.
  // Nothing here stops the start: the game names a missing library itself.
  // The log keeps what went wrong.
  std::error_code ec;
  fs::remove_all(nativesDir, ec);
  if (ec) logf("natives: remove {}: {}", pathString(nativesDir), ec.message());
  fs::create_directories(nativesDir, ec);
  if (ec) logf("natives: mkdir {}: {}", pathString(nativesDir), ec.message());
  const std::string classifier = "natives-" + std::string(os);
  const fs::path libraries = gameDir / "libraries";
  for (const auto& lib : merged.Libraries) {
    std::string_view name = lib.Name;
    size_t parts = 1, fourth = std::string_view::npos;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] != ':') continue;
      if (++parts == 4) fourth = i + 1;
    }
    if (parts <= 3) continue;
    std::string_view part = name.substr(fourth, name.find(':', fourth) - fourth);
    if (part != classifier || !install::rulesAllow(lib.Rules, {}, os)) continue;
    auto archive = platform::joinInside(libraries, install::mavenPath(lib.Name));
    if (!archive || *archive == libraries) continue;
    if (auto r = pack::unzip(*archive, nativesDir, nativeEntry); !r) logf("natives: {}", r.error().message);
  }
}

}  // namespace telvo::launch
