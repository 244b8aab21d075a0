// SPDX-License-Identifier: MIT
#pragma once
// Sets environment variables for one test and puts the old values back.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.hpp"

namespace telvo::support {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // An empty value removes the variable.
  void set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, platform::getEnv(name));
    platform::setEnv(name, value);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) platform::setEnv(it->first, it->second.value_or(""));
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace telvo::support
