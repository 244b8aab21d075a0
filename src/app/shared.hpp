// SPDX-License-Identifier: MIT
#pragma once
// Process-wide state shared between the request handlers and the background
// tasks. Each piece has its own lock and no operation holds two at once.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/status.hpp"
#include "pack/manifest.hpp"

namespace telvo::app {

// The data directory is .telvo under APPDATA; with APPDATA unset or empty it
// is .telvo relative to the working directory.
Paths computePaths();

class SharedState {
 public:
  // Construction is the program's start: the page counts as last seen now.
  SharedState() : lastContact_(Clock::now()) {}

  Status status;

  struct ManifestView {
    std::shared_ptr<const pack::Manifest> manifest;
    std::string error;
  };
  ManifestView manifest() const;
  void setManifest(std::shared_ptr<const pack::Manifest> m);  // clears the error
  void setManifestError(std::string error);                  // keeps the manifest

  Clock::time_point lastContact() const;
  void touchContact();
  // The same with a given moment, for callers that run on another clock
  // (tests drive the watchdog through a fake one).
  void touchContact(Clock::time_point at);

  // When the loopback server was last full of connections that are not the
  // page's: silence up to then is the crowd's doing, not the page's.
  Clock::time_point lastCrowded() const;
  void noteCrowded(Clock::time_point at = Clock::now());

  std::atomic<bool> uiSeen{false};
  std::atomic<bool> gameRunning{false};

 private:
  mutable std::mutex manifestMu_;
  std::shared_ptr<const pack::Manifest> manifest_;
  std::string manifestError_;
  mutable std::mutex contactMu_;
  Clock::time_point lastContact_;
  Clock::time_point lastCrowded_{};
};

}  // namespace telvo::app
