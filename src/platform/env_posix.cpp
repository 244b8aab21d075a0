// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "platform/env.hpp"

namespace telvo::platform {

std::optional<std::string> getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(std::string_view name, std::string_view value) {
  if (value.empty())
    ::unsetenv(std::string(name).c_str());
  else
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

}  // namespace telvo::platform
