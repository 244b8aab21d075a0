// SPDX-License-Identifier: MIT
#include "platform/code_page.hpp"

namespace telvo::platform {

unsigned javaCodePage() { return 0; }
bool codePageHolds(std::string_view, unsigned) { return true; }
std::optional<std::string> shortPathName(std::string_view) { return std::nullopt; }

}  // namespace telvo::platform
