// SPDX-License-Identifier: MIT
#include "app/shared.hpp"

#include "platform/env.hpp"
#include "platform/text.hpp"

namespace telvo::app {

Paths computePaths() {
  Paths p;
  auto appData = platform::getEnv("APPDATA");
  p.data = appData && !appData->empty() ? platform::u8path(*appData) / ".telvo" : std::filesystem::path(".telvo");
  p.game = p.data / "game";
  p.cache = p.data / "cache";
  return p;
}

void createFolders(const Paths& p) {
  std::error_code ec;
  std::filesystem::create_directories(p.game, ec);
  std::filesystem::create_directories(p.cache, ec);
}

SharedState::ManifestView SharedState::manifest() const {
  std::lock_guard lk(manifestMu_);
  return {manifest_, manifestError_};
}

void SharedState::setManifest(std::shared_ptr<const pack::Manifest> m) {
  std::lock_guard lk(manifestMu_);
  manifest_ = std::move(m);
  manifestError_.clear();
}

void SharedState::setManifestError(std::string error) {
  std::lock_guard lk(manifestMu_);
  manifestError_ = std::move(error);
}

Clock::time_point SharedState::lastContact() const {
  std::lock_guard lk(contactMu_);
  return lastContact_;
}

void SharedState::touchContact() { touchContact(Clock::now()); }

void SharedState::touchContact(Clock::time_point at) {
  std::lock_guard lk(contactMu_);
  lastContact_ = at;
}

}  // namespace telvo::app
