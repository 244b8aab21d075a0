// SPDX-License-Identifier: MIT
#pragma once
// What the Java runtime is called on this platform.
#include <string_view>

namespace telvo::platform {

// The runtime's executable: the windowed one (no console) or the console one.
// POSIX has only one, "java", for both.
std::string_view javaExecutable(bool windowed);
// The operating-system name in Eclipse Adoptium's binary API.
std::string_view adoptiumOS();

}  // namespace telvo::platform
