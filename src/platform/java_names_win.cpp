// SPDX-License-Identifier: MIT
#include "platform/java_names.hpp"

namespace telvo::platform {

// Picks between fixed literals, so the returned views stay valid for the whole run.
std::string_view javaExecutable(bool windowed) { return windowed ? "javaw.exe" : "java.exe"; }
std::string_view adoptiumOS() { return "windows"; }

}  // namespace telvo::platform
