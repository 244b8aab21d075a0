// SPDX-License-Identifier: MIT
#pragma once
// The nickname rule that the play, skin, flag and chronicle routes share.
#include <string_view>

namespace telvo {

// The whole text is 3 to 16 Latin letters, digits or underscores
// (^[A-Za-z0-9_]{3,16}$); a trailing line break does not pass.
inline bool nickValid(std::string_view nick) {
  if (nick.size() < 3 || nick.size() > 16) return false;
  for (char c : nick) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace telvo
