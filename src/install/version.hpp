// SPDX-License-Identifier: MIT
#pragma once
// The game maker's version description: one game version's main class,
// launch arguments, client jar, libraries and asset index, and what the
// launcher derives from it (rules, Maven paths, library keys).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/game_platform.hpp"

namespace telvo::install {

struct Artifact {
  std::string Path;  // below the libraries folder, '/' separated; unused for the client jar
  std::string SHA1;
  std::int64_t Size = 0;
  std::string URL;
};

struct Rule {
  std::string Action;                      // "allow"; anything else disallows
  std::map<std::string, std::string> OS;   // only "name" and "arch" are kept
  std::map<std::string, bool> Features;
};

// Launcher features that rules may ask for; a missing one counts as false.
using Features = std::map<std::string, bool, std::less<>>;

struct LibraryDownloads {
  std::optional<install::Artifact> Artifact;
};

struct Library {
  std::string Name;  // group:artifact:version[:classifier][@extension]
  std::string URL;
  LibraryDownloads Downloads;
  std::vector<Rule> Rules;
};

struct AssetIndexRef {
  std::string ID;
  std::string SHA1;
  std::int64_t Size = 0;
  std::string URL;
};

// Argument elements stay raw JSON until they are expanded for one launch.
struct Arguments {
  std::vector<json::Json> Game;
  std::vector<json::Json> JVM;
};

struct VersionDownloads {
  Artifact Client;
};

struct VersionJSON {
  std::string ID;
  std::string InheritsFrom;
  std::string MainClass;
  std::string Type;
  install::Arguments Arguments;
  AssetIndexRef AssetIndex;
  VersionDownloads Downloads;
  std::vector<Library> Libraries;
};

// Whether the rules let the item through for a system named os: an empty
// list allows; otherwise the last matching rule decides and no match
// disallows. A rule matches when its os.name (if any) is os, its os.arch is
// not "x86", and each of its features has the same value in the map.
bool rulesAllow(const std::vector<Rule>& rules, const Features& features,
                std::string_view os = platform::gameOS());

// The "rules" of an object (an argument element, a library); absent gives
// none. Wrong types are an error.
Result<std::vector<Rule>> decodeRules(const json::Json& object);

// group/with/slashes/artifact/version/artifact-version[-classifier].ext;
// empty for a coordinate of fewer than three parts.
std::string mavenPath(std::string_view coordinate);

// group:artifact, plus :classifier when there is one; the version does not
// take part. A coordinate without two parts is its own key.
std::string libKey(std::string_view coordinate);

// The "libraries" list of a document (an object), decoded as far as it
// fits; the reader holds the first wrong-typed value.
void decodeLibraries(const json::Json& doc, std::vector<Library>& out, json::Reader& r);

// Decodes a version description. Keys not listed are ignored; a value of the
// wrong type fails the whole document. Documents that are larger, deeper or
// longer than any real description are refused.
Result<VersionJSON> parseVersion(std::string_view text);

// versions/<id>/<id>.json below gameDir, refused for an id that is not one
// plain folder name.
Result<std::filesystem::path> versionFolder(const std::filesystem::path& gameDir, std::string_view id);

// Reads and decodes versions/<id>/<id>.json below gameDir. A missing file
// gives the file system's error, a malformed one the decoder's.
Result<VersionJSON> readVersion(const std::filesystem::path& gameDir, std::string_view id);

// Parses JSON whose arrays and objects nest no deeper than maxDepth; deeper
// text is refused before parsing, since copying such a value recurses.
Result<json::Json> parseBounded(std::string_view text, int maxDepth);

// Limits for documents from the game maker. Real ones are a few hundred
// kilobytes, a few hundred libraries and a depth below ten.
inline constexpr std::uint64_t kMaxDocumentBytes = 16u << 20;
inline constexpr size_t kMaxListLength = 10000;
inline constexpr int kMaxDepth = 64;

}  // namespace telvo::install
