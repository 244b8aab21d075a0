// SPDX-License-Identifier: MIT
#pragma once
// How the game's own documents name this platform, and how Java on it reads
// a class path.
#include <string_view>

namespace telvo::platform {

// The system name that version descriptions use in rules ("os": {"name"})
// and in natives classifiers ("natives-<name>"). The launcher's rules and
// natives follow it, so the Linux twin picks the Linux libraries; tests
// that need the Windows behaviour pass "windows" explicitly.
std::string_view gameOS();
// What separates class path entries: ';' on Windows, ':' elsewhere (Java on
// POSIX splits the class path at colons).
char classPathSeparator();

}  // namespace telvo::platform
