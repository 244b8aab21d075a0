// SPDX-License-Identifier: MIT
#pragma once
// What a program that reads its command line through the system's ANSI code
// page can be told. The Java runtime is one: java.exe takes its arguments
// as main(argc, argv) and finds its own home by its ANSI module name, so on
// an English-language Windows (code page 1252) a path under C:\Users\Пётр
// reaches it as C:\Users\????.
#include <optional>
#include <string>
#include <string_view>

namespace telvo::platform {

// The code page in which such programs read their arguments. On Windows the
// system's ANSI code page, which is not the launcher's own: its manifest
// makes the launcher's UTF-8. 0 on POSIX, where a program gets its
// arguments as the bytes they are.
unsigned javaCodePage();

// Whether every character of utf8 reaches a program of code page cp as
// itself: none replaced by '?' and none by a look-alike. Always true for 0
// and for UTF-8 (65001).
bool codePageHolds(std::string_view utf8, unsigned cp);

// The short (8.3) form of an absolute path: its longest prefix that exists,
// as the file system's short names, with the rest appended as given
// (backslashes for slashes). A part that has no short name (they can be
// switched off per volume) keeps its long name. nullopt where the system
// has no short names (POSIX) or the query fails.
std::optional<std::string> shortPathName(std::string_view path);

}  // namespace telvo::platform
