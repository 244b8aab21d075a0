// SPDX-License-Identifier: MIT
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace telvo::platform {

// The variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> getEnv(std::string_view name);
// Empty value removes the variable. Used by tests and by nothing in release.
void setEnv(std::string_view name, std::string_view value);

}  // namespace telvo::platform
