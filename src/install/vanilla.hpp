// SPDX-License-Identifier: MIT
#pragma once
// The vanilla game in the game directory: its description, client jar,
// libraries, asset index and asset objects; and the pack server's Maven
// mirror that other installation steps put in front of official addresses.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_info.hpp"
#include "core/result.hpp"
#include "install/version.hpp"
#include "pack/download.hpp"

namespace telvo {
class Status;
}
namespace telvo::net {
class HttpClient;
}

namespace telvo::install {

// What the vanilla installation works with; tests point the services at
// fakes and the system name at "windows".
struct VanillaEnv {
  const pack::Downloader& downloader;
  net::HttpClient& http;  // for the version manifest
  Endpoints endpoints;    // mojangMeta and mojangResources
  std::filesystem::path gameDir;
  std::string os = std::string(platform::gameOS());
};

// One asset of an asset index; the asset's name plays no part.
struct AssetObject {
  std::string Hash;
  std::int64_t Size = 0;
};

// Decodes an asset index ("objects": name -> {hash, size}) into its objects
// in document order. A wrong type fails the whole index.
Result<std::vector<AssetObject>> parseAssetIndex(std::string_view text);

// Makes sure that version id is complete below the game directory and
// returns its description. The version manifest is asked only while the
// description is missing; client and libraries are checked by SHA-1, asset
// objects by size alone. Names from the documents that would lead out of
// their folder are refused before the files they name are written.
Result<VersionJSON> ensureVanilla(const VanillaEnv& env, const std::string& id, Status& status);

// Joins a name from a document below folder; a name that leaves the folder
// or names the folder itself is refused.
Result<std::filesystem::path> placeInside(const std::filesystem::path& folder, std::string_view name);

// The manifest address cut before its last '/': the pack server's folder
// that holds the Maven mirror. Empty without a '/' past the first character.
std::string mirrorBase(std::string_view manifestAddress);
// The same for the address in the executable's slot.
std::string mirrorBase();

// A job that tries the pack server's copy of a Maven artifact first and the
// official address after it; without a base or a Maven path, the official
// address alone.
pack::dlJob mirrorJob(const std::string& base, const std::string& official, const std::string& mavenPath,
                      const std::filesystem::path& dst, const std::string& sha, std::int64_t size);
pack::dlJob mirrorJob(const std::string& official, const std::string& mavenPath, const std::filesystem::path& dst,
                      const std::string& sha, std::int64_t size);

}  // namespace telvo::install
