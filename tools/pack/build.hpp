// SPDX-License-Identifier: MIT
#pragma once
// telvo-pack build: the pack manifest written from the operator's pack
// folder and a small description of it, so that nobody types SHA-1s.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::packtool {

// A glob over '/'-separated paths: "*" stands for any text within one name,
// "?" for one character, and a whole element "**" for any number of folders.
bool globMatch(std::string_view pattern, std::string_view path);

struct ModeRule {
  std::string glob;
  std::string mode;  // "", "once" or "extract-missing"
};

struct LauncherBlock {
  bool present = false;
  std::string version, url, sha1;
  std::string file;  // the executable to take the SHA-1 from, beside the description
};

// The operator's description (JSON). Every key is optional but base_url;
// an unknown key or a value of the wrong type is an error naming the key.
struct PackDescription {
  std::string baseURL;   // where the output folder is served; the manifest is base_url + "manifest.json"
  std::string filesURL;  // where the pack folder is served; default base_url + "files/"
  std::string packVersion, minecraft, neoforge, server, serverName, mapURL, wikiURL;
  std::string newsFile;  // UTF-8 text beside the description, becomes "news"
  int javaMajor = 0;
  std::vector<std::string> strictDirs, liteSkip;
  std::vector<ModeRule> modes;  // the first rule that matches decides
  LauncherBlock launcher;
};

// name is the file's name for messages.
Result<PackDescription> parseDescription(std::string_view text, const std::string& name);

// How the manifest is signed: with no key, it is not.
struct Signing {
  std::string privatePem;  // empty: no signature
  std::int64_t signedAt = 0;  // the signing time written into the manifest (Unix seconds)
};

struct BuildSummary {
  std::filesystem::path manifest;
  std::filesystem::path signature;  // empty when not signed
  std::string publicKey;            // the key that verifies it
  size_t files = 0;
  size_t archives = 0;
  size_t newObjects = 0;  // objects the output folder did not hold yet
};

struct BuildOptions {
  // A strict folder that no listed file lies under empties that folder on
  // every player's machine; only done when the operator says so.
  bool allowEmptyStrict = false;
  // Content-addressed layout: every file is copied to
  // output/objects/<first two digits>/<sha1> and listed there (its path on
  // the player's disk unchanged), so that everything but the manifest may be
  // cached for ever and a publication is atomic: objects first, the
  // manifest last, old objects left for players still syncing. Without it
  // the manifest points into files_url, the pack folder as it is served.
  bool objects = false;
  Signing signing = {};
  // A signed pack's launcher.file must carry an Authenticode signature
  // (players' antivirus and SmartScreen distrust an unsigned one) unless the
  // operator has no code-signing certificate and says so.
  bool allowUnsignedLauncher = false;
};

// Reads the pack folder and description, writes output/manifest.json and,
// for each folder that a rule gives mode "extract-missing",
// output/archives/<sha1>.zip. Refuses with a message naming the file or key
// whatever the launcher would pass over or refuse; then nothing is written
// (archives already written stay: they are named by their content). The
// manifest is written beside its place and renamed into it. With a key, the
// manifest carries "signed_at" and output/manifest.json.sig holds the
// signature of its exact bytes, written first: a reader that meets the new
// signature with the old manifest refuses it and succeeds on its next try.
// The NeoForge installer found in the Maven mirror (output/maven) has its
// SHA-1 written as "neoforge_installer_sha1".
Result<BuildSummary> buildPack(const std::filesystem::path& packFolder, const std::filesystem::path& description,
                               const std::filesystem::path& output, const BuildOptions& options = {});

// The signing time: SOURCE_DATE_EPOCH when set (so that a rebuild of the
// same input gives the same bytes), the clock otherwise.
Result<std::int64_t> signingTime();

// telvo-pack keygen: writes a new private key to file (readable by its owner
// only; an existing file is never overwritten) and returns the public key line.
Result<std::string> writeNewKey(const std::filesystem::path& file);

}  // namespace telvo::packtool
