// SPDX-License-Identifier: MIT
#pragma once
// The pack manifest: the one document through which the operators steer every
// launcher in the field. Fetched afresh at start and at every play.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace telvo::net {
class HttpClient;
}

namespace telvo::pack {

struct PackFile {
  std::string Path;
  std::string SHA1;
  std::int64_t Size = 0;
  std::string URL;
  std::string Mode;
};

struct LauncherBuild {
  std::string Version;
  std::string URL;
  std::string SHA1;
};

struct Manifest {
  std::string PackVersion;
  std::string Minecraft;
  std::string NeoForge;
  std::string Server;
  std::string ServerName;
  std::string News;
  std::string MapURL;
  std::string WikiURL;
  int JavaMajor = 0;
  std::vector<std::string> StrictDirs;
  std::vector<std::string> LiteSkip;
  std::vector<PackFile> Files;
  LauncherBuild Launcher;
};

// Decodes what fits into m; the reader holds the first wrong-typed value.
void decode(const json::Json& doc, Manifest& m, json::Reader& r);

// The address in the executable's slot; empty when none is set.
std::string manifestURL();
// The same rules applied to any slot image (for tests and the patch tool).
std::string manifestURLFrom(std::string_view slot);
inline constexpr std::string_view kSlotMarker = "@@TELVO_MANIFEST_URL@@";
inline constexpr size_t kSlotSize = 278;
inline constexpr size_t kSlotValueSize = kSlotSize - kSlotMarker.size();

// Fetches and decodes the manifest at the slot's address (or at url when
// given). Nothing is cached; each call asks the pack server again.
Result<std::shared_ptr<const Manifest>> fetchManifest(net::HttpClient& client);
Result<std::shared_ptr<const Manifest>> fetchManifestFrom(net::HttpClient& client, const std::string& url);

}  // namespace telvo::pack
