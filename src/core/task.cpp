// SPDX-License-Identifier: MIT
#include "core/task.hpp"

#include <thread>

#include "core/log.hpp"

namespace telvo {

bool startTask(const std::string& name, std::function<void()> fn) noexcept {
  try {
    std::thread([name, fn = std::move(fn)]() noexcept {
      try {
        fn();
      } catch (...) {
        logCurrentException("task " + name + " failed");
      }
    }).detach();
    return true;
  } catch (...) {
    logCurrentException("task " + name + " not started");
    return false;
  }
}

}  // namespace telvo
