// SPDX-License-Identifier: MIT
#include "platform/java_names.hpp"

namespace telvo::platform {

// Constant names for Linux; the views point at literals, so they never dangle.
std::string_view javaExecutable(bool) { return "java"; }
std::string_view adoptiumOS() { return "linux"; }

}  // namespace telvo::platform
