// SPDX-License-Identifier: MIT
#include "fakes/fake_mojang.hpp"

#include "crypto/digest.hpp"

namespace telvo::fakes {

using json::Json;

// The route builds its answer anew for each request, so a version() or versionManifest() call made
// later shows in the next download. It runs on a server session thread, hence the lock shared with
// those two methods.
FakeMojang::FakeMojang() {
  server.route(manifestPath(), [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    if (overridden_) return FakeReply::ok(manifestOverride_, "application/json");
    Json doc = {{"latest", {{"release", "x"}}}, {"versions", versions_}};
    return FakeReply::ok(doc.dump(), "application/json");
  });
}

// The resource address ends where object() files its bytes, and the base address has no trailing
// slash because manifestPath() begins with one.
Endpoints FakeMojang::endpoints() const {
  Endpoints e;
  e.mojangMeta = server.url("");
  e.mojangResources = server.url("/resources");
  return e;
}

std::string FakeMojang::serve(const std::string& path, std::string bytes) {
  server.serveBody(path, std::move(bytes));
  return server.url(path);
}

Json FakeMojang::client(const std::string& name, const std::string& bytes) {
  std::string url = serve("/client/" + name, bytes);
  return {{"sha1", crypto::sha1Hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

Json FakeMojang::artifact(const std::string& path, const std::string& bytes) {
  std::string url = serve("/maven/" + path, bytes);
  return {{"path", path}, {"sha1", crypto::sha1Hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

// Objects lie in folders named by the first two hex digits of their hash: a hash starting ab12 is
// served at /resources/ab/ab12...
std::string FakeMojang::object(const std::string& bytes) {
  std::string hash = crypto::sha1Hex(bytes);
  serve("/resources/" + hash.substr(0, 2) + "/" + hash, bytes);
  return hash;
}

Json FakeMojang::assetIndex(const std::string& id, const std::string& text) {
  std::string url = serve("/indexes/" + id + ".json", text);
  return {{"id", id}, {"sha1", crypto::sha1Hex(text)}, {"size", text.size()}, {"url", url}};
}

// The description is served before the manifest lists it, so a listed address already answers. The
// path contains the hash, so two texts for one id keep separate addresses, and both are listed.
void FakeMojang::version(const std::string& id, const std::string& description) {
  std::string sha = crypto::sha1Hex(description);
  std::string url = serve("/v1/packages/" + sha + "/" + id + ".json", description);
  std::lock_guard lk(mu_);
  versions_.push_back({{"id", id}, {"type", "release"}, {"url", url}, {"sha1", sha}});
}

void FakeMojang::versionManifest(std::string text) {
  std::lock_guard lk(mu_);
  manifestOverride_ = std::move(text);
  // A flag of its own, so that an empty text can also be served as the manifest.
  overridden_ = true;
}

std::string assetIndexText(const std::vector<std::pair<std::string, std::pair<std::string, long long>>>& objects) {
  Json o = Json::object();
  for (const auto& [name, hs] : objects) o[name] = {{"hash", hs.first}, {"size", hs.second}};
  return Json{{"objects", o}}.dump();
}

}  // namespace telvo::fakes
