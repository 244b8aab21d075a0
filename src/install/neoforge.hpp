// SPDX-License-Identifier: MIT
#pragma once
// The NeoForge mod loader, installed by NeoForge's own installer in its
// client-install mode. The launcher decides whether a run is needed, fetches
// the installer and the libraries it would otherwise fetch itself (mirror
// first), runs it without a window, and turns its failures into advice.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/build_info.hpp"
#include "core/result.hpp"
#include "install/vanilla.hpp"
#include "install/version.hpp"

namespace telvo {
class Status;
}
namespace telvo::pack {
class Downloader;
struct Manifest;
}  // namespace telvo::pack

namespace telvo::install {

struct NeoForgeEnv {
  const pack::Downloader& downloader;
  Endpoints endpoints;  // neoforgedMaven
  std::filesystem::path gameDir;
  std::filesystem::path dataDir;  // holds cache/ and neoforge-install.log
  std::string mirror = mirrorBase();  // the pack server's folder; empty for none
  // Called just before the installer starts, once everything it needs is
  // fetched: for a minute or more the link has nothing else to carry.
  std::function<void()> whileInstalling = {};
};

struct Readiness {
  bool ready = false;
  std::string reason;  // why not, for the log and the "incomplete" message
};

// Whether loader id (neoforge-<version>) is completely installed below
// gameDir: its description readable, its libraries present, and the client
// files that the installer builds and the loader's own jar (loaderJar, a
// path below the libraries folder; empty: none is known) at least 1024
// bytes each. Costs file checks and one description read, never a process.
Readiness neoForgeReady(const std::filesystem::path& gameDir, const pack::Manifest& manifest, std::string_view id,
                        std::string_view loaderJar = {});

// The loader's own jar that the installer's install profile lists
// (net.neoforged:neoforge:<version>:universal in today's installers), as a
// path below the libraries folder; empty when the profile lists none or
// cannot be read.
std::string installProfileLoaderJar(const std::filesystem::path& installer, std::string_view version);

// Whether every library the description lists exists below gameDir's
// libraries folder (artifact path, else the Maven path of its name; neither
// means not required). Rules, sizes and digests are not looked at; a path
// that would leave the folder counts as missing.
bool libsPresent(const std::filesystem::path& gameDir, const VersionJSON& description);

// The value after "--fml.neoFormVersion" in the description's game
// arguments; empty when the flag is missing or last.
std::string neoFormVersion(const VersionJSON& description);

// Downloads the libraries that the installer's install_profile.json and
// version.json list (each artifact path once), on 6 workers. A path that
// would leave the libraries folder refuses the whole list before anything
// is fetched.
Result<void> prefetchInstallerLibs(const NeoForgeEnv& env, const std::filesystem::path& installer,
                                   Status& status);

// The advice for trouble reaching a download server.
inline constexpr std::string_view kVPNAdvice =
    "Скорее всего, интернет-провайдер блокирует этот адрес. Включите VPN только на время установки и нажмите "
    "«Играть» ещё раз — потом VPN не нужен.";

// A connection failure (by its text, or by its kind when the system words it
// in another language) becomes the message with the VPN advice and the
// technical text on a second line; any other error comes back unchanged.
Error friendlyNetErr(const Error& error);

// The message for a failed installer run, chosen from what the installer
// printed; processError is the start failure or "exit status N".
Error installerError(std::string_view output, const Error& processError);

// Makes sure that the manifest's NeoForge version is installed and returns
// its loader id ("neoforge-<version>"). java is the console Java executable.
// A failed or incomplete run removes the loader's version folder, so the next
// attempt runs the installer again.
Result<std::string> ensureNeoForge(const NeoForgeEnv& env, const pack::Manifest& manifest,
                                   const std::filesystem::path& java, Status& status);

}  // namespace telvo::install
