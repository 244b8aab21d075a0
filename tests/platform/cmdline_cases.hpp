// SPDX-License-Identifier: MIT
#pragma once
// Command lines and argument lists that exercise every quoting and splitting
// rule, shared by the tests of our rules and of the system's.
#include <string>
#include <vector>

namespace telvo::platform::cmdline_cases {

using Args = std::vector<std::string>;

// Arguments that need every rule of the quoting.
inline const std::vector<Args> kArgLists = {
    {},
    {"plain"},
    {""},
    {"", "", ""},
    {"two words", "tab\there", "new\nline", "vertical\vtab"},
    {"a\"b", "\"", "\"\"", "\"quoted\"", "say \"hi\" now"},
    {"C:\\Program Files\\", "trailing\\", "trailing\\\\", "\\", "\\\\"},
    {"back\\\"quote", "back\\\\\"quote", "a\\\\b", "\\\\server\\share\\x"},
    {"ends with space ", " starts with space", "  "},
    {"Иван", "C:\\Users\\Иван\\AppData\\Roaming\\.telvo\\ui-profile", "--user-data-dir=C:\\Пользователи\\x y\\"},
    {"--app=http://127.0.0.1:8080/?a=1&b=2", "%PATH%", "^&|<>()", "*?"},
    {"--window-size=1180,760", "-Xmx4096M", "-Dx=\"y z\"\\"},
};

// Raw command lines as other programs write them, with what the splitting
// rules make of them.
struct RawCase {
  std::string line;
  Args want;
};
inline const std::vector<RawCase> kRawLines = {
    {"prog", {"prog"}},
    {"prog a b", {"prog", "a", "b"}},
    {"prog  a \t b  ", {"prog", "a", "b"}},
    {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
    {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},  // the program name knows no escapes
    {"\"a b\"c d", {"a b", "c", "d"}},
    {"a\"b c\" d", {"a\"b", "c d"}},
    {"prog \"\"", {"prog", ""}},
    {"prog a\\\\\\b", {"prog", "a\\\\\\b"}},
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},  // "" inside quotes ends them
    {"prog \"a\"\"\"b c\"", {"prog", "a\"b c"}},
    {"prog \"\"\"a\"\"\"", {"prog", "\"a\""}},
    {"prog a\"\"b", {"prog", "ab"}},
    {"prog \"unterminated arg", {"prog", "unterminated arg"}},
    {"prog \\\"x\\\"", {"prog", "\"x\""}},
};

}  // namespace telvo::platform::cmdline_cases
