// SPDX-License-Identifier: MIT
#include "core/task.hpp"

#include <exception>
#include <thread>

#include "core/log.hpp"

namespace telvo {

namespace {

// The text of the exception being handled; for use inside a catch block.
std::string currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Logs the exception being handled; for use inside a catch block. Logging
// itself allocates: if even that fails there is nothing left to do.
void logCurrent(const std::string& name, std::string_view what) noexcept {
  try {
    logf("task {} {}: {}", name, what, currentExceptionText());
  } catch (...) {
  }
}

}  // namespace

bool startTask(const std::string& name, std::function<void()> fn) noexcept {
  try {
    std::thread([name, fn = std::move(fn)]() noexcept {
      try {
        fn();
      } catch (...) {
        logCurrent(name, "failed");
      }
    }).detach();
    return true;
  } catch (...) {
    logCurrent(name, "not started");
    return false;
  }
}

}  // namespace telvo
