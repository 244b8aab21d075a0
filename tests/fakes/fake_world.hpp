// SPDX-License-Identifier: MIT
#pragma once
// Everything a play reaches, faked on loopback: the pack server with a small
// pack and the manifest, the game maker's services, Adoptium with a runtime
// archive, the NeoForged Maven with an installer, and the hub. The runtime,
// the installer and the game are stand-ins the caller supplies: real Java
// with the stand-in classes on Linux, stand-in java.exe programs on Windows.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/build_info.hpp"
#include "fakes/fake_mojang.hpp"
#include "fakes/fake_server.hpp"

namespace telvo::fakes {

struct WorldOptions {
  // The runtime archive's files below its top folder ("bin/java"), made
  // executable.
  std::vector<std::pair<std::string, std::string>> runtime;
  std::string gameJar;         // a library of the game (the stand-in game's classes)
  std::string installerClass;  // FakeInstaller.class; empty when the runtime needs none
};

class FakeWorld {
 public:
  static constexpr std::string_view kMinecraft = "1.21.1";
  static constexpr std::string_view kNeoForge = "21.1.77";

  explicit FakeWorld(WorldOptions options);

  Endpoints endpoints() const;
  std::string manifestURL() const { return pack.url("/pack/manifest.json"); }
  std::string loaderId() const { return "neoforge-" + std::string(kNeoForge); }
  std::string installerName() const { return loaderId() + "-installer.jar"; }
  // The loader's own jar below the libraries folder, which only the install
  // profile lists.
  std::string universalPath() const;

  // The loader's game arguments, which tell the stand-in game what to do
  // (a new installer is published; a fresh install takes them).
  void setGameArgs(const std::vector<std::string>& args);
  // The manifest's launcher object; bytes, when given, are served at
  // /launcher.exe and url may name that address.
  void publishLauncher(const std::string& version, const std::string& url, const std::string& sha1);
  void serveLauncher(std::string bytes);
  std::string launcherURL() const { return pack.url("/launcher.exe"); }
  void setHubReply(FakeReply reply);
  // The hub's skin store: a skin uploaded for a nickname is served back at
  // /hub/skins/<nick>.png, and that nickname then has a chronicle
  // (chronicleJSON); any other nickname is not found. The hall of fame is a
  // fixed document.
  static std::string chronicleJSON(const std::string& nick);
  static std::string fameJSON();
  // Serves this text as the manifest instead of the world's own, until
  // restoreManifest.
  void breakManifest(std::string text);
  // The current manifest, one byte every `every` from now on.
  void trickleManifest(std::chrono::milliseconds every);
  void restoreManifest() { serveManifest(); }
  // Signs the world's own manifest from now on: signer returns the signature
  // of the exact bytes, served at the manifest's address + ".sig"; the
  // manifest then carries signedAt and the installer's digest, as telvo-pack
  // build --key writes them. An empty signer serves it unsigned again.
  using Signer = std::function<std::string(const std::string& bytes)>;
  void signManifest(Signer signer, std::int64_t signedAt);
  // The manifest document that would be served now (before signing).
  std::string manifestJSON() const;

  // Requests to the game maker's services, Adoptium and the Maven.
  int outsideRequests() const;
  int sessions() const { return other.count("/hub/api/session"); }
  // The counters and the last session's headers as a JSON object (GET
  // /counts on the pack server, for scripts).
  std::string countsJSON() const;

  FakeMojang mojang;
  FakeServer other;  // Adoptium, the Maven and the hub
  FakeServer pack;

 private:
  void serveManifest();

  std::string manifestLocked() const;

  mutable std::mutex mu_;
  Signer signer_;
  std::int64_t signedAt_ = 0;
  std::string installerSHA1_;
  FakeReply hubReply_ = FakeReply::code(200, "welcome");
  std::map<std::string, std::string> skins_;  // by nickname, as uploaded
  std::string launcherVersion_ = "1.5.1", launcherURL_, launcherSHA1_;
  std::string installerClass_;
  std::string universalJar_;
};

}  // namespace telvo::fakes
