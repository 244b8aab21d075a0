// SPDX-License-Identifier: MIT
#pragma once
// The pack manifest: the one document through which the operators steer every
// launcher in the field. Fetched afresh at start and at every play.
#include <cstdint>
#include <filesystem>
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
  // SHA-1 of NeoForge's installer, taken from the pack server's mirror by the
  // operators' tool: in a signed manifest, the signature vouches for it.
  std::string NeoForgeInstallerSHA1;
  // When the manifest was signed (Unix seconds); 0 in an unsigned one.
  std::int64_t SignedAt = 0;
  // Not read from the document: whether its signature was checked against the
  // build's key. Only then may the manifest vouch for code.
  bool Signed = false;
};

// Decodes what fits into m; the reader holds the first wrong-typed value.
void decode(const json::Json& doc, Manifest& m, json::Reader& r);
// A manifest's bytes as they came from the pack server, read whole: a
// document that is no JSON, too deeply nested or with a wrong-typed value is
// an error; a missing java_major means 21. Signed is left unset.
Result<Manifest> parseManifest(std::string_view body);
// What every manifest error starts with.
inline constexpr std::string_view kManifestFetchFailed = "не удалось получить список обновлений: ";

// Connection trouble with the pack server (the manifest, its signature, the
// pack's files, the launcher's builds) becomes advice that fits it: the
// server is the operators' own, so the player waits or tells them, and no
// VPN helps. The technical text stays on a second line; any other error
// comes back unchanged.
Error packServerNetErr(const Error& error);

// The address in the executable's slot; empty when none is set.
std::string manifestURL();
// The same rules applied to any slot image (for tests and the patch tool).
std::string manifestURLFrom(std::string_view slot);
inline constexpr std::string_view kSlotMarker = "@@TELVO_MANIFEST_URL@@";
inline constexpr size_t kSlotSize = 278;
inline constexpr size_t kSlotValueSize = kSlotSize - kSlotMarker.size();
// The value of any slot image that starts with marker (or whose marker has
// been overwritten): padding and blanks around it dropped.
std::string slotValue(std::string_view slot, std::string_view marker);

// The second slot, beside the first: the public key (one line of text) that
// every manifest must be signed with; empty for a build that takes unsigned
// manifests. Same padding rules as the address slot.
std::string packKey();
inline constexpr std::string_view kKeySlotMarker = "@@TELVO_PACK_KEY@@";
inline constexpr size_t kKeySlotValueSize = 256;
inline constexpr size_t kKeySlotSize = kKeySlotMarker.size() + kKeySlotValueSize;
// A third slot, beside the key: a second key the build also trusts, so that
// a pack can move to a new key without locking out the players who already
// run a build made for it. Empty in a build that trusts one key; builds made
// before it have no such slot.
std::string packNextKey();
inline constexpr std::string_view kNextKeySlotMarker = "@@TELVO_PACK_NEXT_KEY@@";
inline constexpr size_t kNextKeySlotSize = kNextKeySlotMarker.size() + kKeySlotValueSize;

// What a manifest is checked with. No key at all: the pack is not signed and
// the manifest is taken as it comes (with a log line saying so). With two,
// a signature by either of them is good.
struct ManifestTrust {
  std::string key;
  // Holds the newest signing time accepted; an older one is a replay.
  std::filesystem::path acceptedFile;
  std::string nextKey;
};
// The keys (the running build's by default) with their record in the data
// folder.
ManifestTrust buildTrust(const std::filesystem::path& dataDir, std::string key = packKey(),
                         std::string nextKey = packNextKey());
inline constexpr std::string_view kAcceptedFileName = "manifest-signed-at";

// Fetches and decodes the manifest at the slot's address (or at url when
// given). Nothing is cached; each call asks the pack server again.
// With a key, the detached signature (the address + ".sig") is fetched and
// checked against the manifest's exact bytes before they are decoded.
Result<std::shared_ptr<const Manifest>> fetchManifest(net::HttpClient& client, const ManifestTrust& trust);
Result<std::shared_ptr<const Manifest>> fetchManifestFrom(net::HttpClient& client, const std::string& url,
                                                          const ManifestTrust& trust = {});

}  // namespace telvo::pack
