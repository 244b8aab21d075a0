// SPDX-License-Identifier: MIT
#include "platform/text.hpp"

namespace telvo::platform {

std::string programText(std::string bytes) { return bytes; }

}  // namespace telvo::platform
