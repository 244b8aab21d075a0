// SPDX-License-Identifier: MIT
#pragma once
// telvo-pack build: the pack manifest written from the operator's pack
// folder and a small description of it, so that nobody types SHA-1s.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
  // The executable beside the description. The build publishes it itself:
  // under its content address (which the manifest names) and as the stable
  // kStableLauncher that new players download; url may then only repeat the
  // stable address.
  std::string file;
};

// The launcher build's name in the output folder, the one address that the
// operator gives to new players.
inline constexpr std::string_view kStableLauncher = "TELVO.exe";

// The operator's description (JSON). Every key is optional but base_url;
// an unknown key, a key given twice or a value of the wrong type is an error
// naming the key.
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
  // The signing time written into the manifest (Unix seconds); none: the
  // clock's, read once the output folder is locked.
  std::optional<std::int64_t> signedAt = {};
};

struct BuildSummary {
  std::filesystem::path manifest;
  std::filesystem::path signature;  // empty when not signed
  std::string publicKey;            // the key that verifies it
  size_t files = 0;
  size_t archives = 0;
  size_t newObjects = 0;  // objects the output folder did not hold yet
  std::int64_t signedAt = 0;
  std::string launcherURL;          // where the manifest says the launcher build is
  std::vector<std::string> leftOut;  // editor and system files not published (see isJunkName)
  std::vector<std::string> warnings;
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
  // The pinned NeoForge's installer must be in the mirror (output/maven)
  // with its digest file, or players behind a provider that blocks the
  // official repository cannot install the loader; unless the operator
  // says the pack goes without a mirror.
  bool allowNoMirror = false;
  // Called once when another build holds the output folder and this one
  // starts waiting for it.
  std::function<void()> lockWait = {};
  // The clock for the signing time and its checks (Unix seconds); empty:
  // the system's.
  std::function<std::int64_t()> clock = {};
};

// Names left out of every pack: what editors and file managers leave beside
// files (Vim's and Emacs' swap, backup and lock files, macOS' .DS_Store and
// ._ files, Windows' Thumbs.db and desktop.ini, KDE's .directory).
bool isJunkName(std::string_view name);

// The publishing step. Reads the pack folder and description and publishes
// into output: output/manifest.json, for each folder that a rule gives mode
// "extract-missing" output/archives/<sha1>.zip, and the launcher build.
// One build at a time holds the output folder (others wait for it). Every
// check comes first, and a refusal (with a message naming the file or key
// and the fix) leaves everything a player can fetch as it was: whatever the
// launcher would pass over or refuse, a launcher build that does not read
// this pack or whose signature is broken, a pinned NeoForge missing from
// the mirror, a signing time that players would refuse. Then, in an order
// no player can catch half-done: archives and objects, the launcher build
// under its content address, the signature, the manifest, and last the
// stable launcher build that new players download. Each file is written
// beside its place and renamed into it. With a key, the manifest carries
// "signed_at" and output/manifest.json.sig holds the signature of its exact
// bytes: a reader that meets the new signature with the old manifest refuses
// it and succeeds on its next try. The NeoForge installer in the Maven
// mirror (output/maven) has its SHA-1 written as "neoforge_installer_sha1".
Result<BuildSummary> buildPack(const std::filesystem::path& packFolder, const std::filesystem::path& description,
                               const std::filesystem::path& output, const BuildOptions& options = {});

// The signing time: SOURCE_DATE_EPOCH when set (so that a rebuild of the
// same input gives the same bytes), none otherwise (the clock's at
// publishing).
Result<std::optional<std::int64_t>> signingTime();

// telvo-pack keygen: writes a new private key to file (readable by its owner
// only) and, when given, the public key line to publicFile; an existing file
// of either name is never overwritten, and then neither is written. Returns
// the public key line.
Result<std::string> writeNewKey(const std::filesystem::path& file, const std::filesystem::path& publicFile = {});

// telvo-pack prune: the objects (objects/<ab>/<sha1>) and archives
// (archives/<sha1>.zip) of output that the served manifest does not name,
// left by earlier publications for the players who were still downloading
// them. With remove they are deleted, but only once the manifest has been
// served for grace: until then a player who read the manifest before it may
// still be fetching them. Holds the output folder as a build does.
struct PruneSummary {
  std::vector<std::string> unnamed;  // relative to output, sorted
  std::int64_t publishedAt = 0;      // when the served manifest was written (Unix seconds)
  bool removed = false;
};
Result<PruneSummary> pruneOutput(const std::filesystem::path& output, bool remove, std::int64_t graceSeconds,
                                 const std::function<std::int64_t()>& clock = {});

// telvo-pack pubkey: the public key line of a private key file.
Result<std::string> publicKeyOfFile(const std::filesystem::path& file);

}  // namespace telvo::packtool
