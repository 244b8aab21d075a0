// SPDX-License-Identifier: MIT
#include "platform/game_platform.hpp"

namespace telvo::platform {

std::string_view gameOS() { return "windows"; }
char classPathSeparator() { return ';'; }

}  // namespace telvo::platform
