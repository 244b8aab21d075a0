// SPDX-License-Identifier: MIT
#pragma once
// The game maker's services in one fake peer: the version manifest, version
// descriptions, client jars, libraries, asset indexes and asset objects,
// each request counted by the underlying FakeServer.
#include <mutex>
#include <string>
#include <vector>

#include "core/build_info.hpp"
#include "core/json.hpp"
#include "fakes/fake_server.hpp"

namespace telvo::fakes {

class FakeMojang {
 public:
  FakeMojang();

  // mojangMeta and mojangResources pointing here.
  Endpoints endpoints() const;

  // Serves bytes at path; returns the address.
  std::string serve(const std::string& path, std::string bytes);
  // {"sha1","size","url"} for a client jar served at /client/<name>.
  json::Json client(const std::string& name, const std::string& bytes);
  // {"path","sha1","size","url"} for a library served at /maven/<path>.
  json::Json artifact(const std::string& path, const std::string& bytes);
  // An asset object served by the resource service; returns its SHA-1.
  std::string object(const std::string& bytes);
  // {"id","sha1","size","url"} for an asset index text served at /indexes/<id>.json.
  json::Json assetIndex(const std::string& id, const std::string& text);
  // Lists id in the version manifest, with the description served at a path
  // of its own and its SHA-1.
  void version(const std::string& id, const std::string& description);
  // Serves this text as the version manifest instead of the listed versions.
  void versionManifest(std::string text);

  int requests() const { return server.total(); }
  static std::string manifestPath() { return "/mc/game/version_manifest_v2.json"; }

  FakeServer server;

 private:
  std::mutex mu_;
  std::vector<json::Json> versions_;
  std::string manifestOverride_;
  bool overridden_ = false;
};

// Objects for an asset index: {"objects": {name: {"hash", "size"}}}.
std::string assetIndexText(const std::vector<std::pair<std::string, std::pair<std::string, long long>>>& objects);

}  // namespace telvo::fakes
