// SPDX-License-Identifier: MIT
#include "app/shared.hpp"

#include <algorithm>

#include "platform/env.hpp"

namespace telvo::app {

// Finds the data paths and guards the state that handlers and tasks share. Manifest and error sit
// under one mutex, so a reader gets a matching pair; the contact and crowding times sit under
// another.
Paths computePaths() { return pathsUnder(platform::getEnv("APPDATA")); }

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

Clock::time_point SharedState::lastCrowded() const {
  std::lock_guard lk(contactMu_);
  return lastCrowded_;
}

// Reports may arrive out of order, so the later moment is kept: 5 s noted after 8 s leaves 8 s.
void SharedState::noteCrowded(Clock::time_point at) {
  std::lock_guard lk(contactMu_);
  lastCrowded_ = std::max(lastCrowded_, at);
}

}  // namespace telvo::app
