// SPDX-License-Identifier: MIT
#include "launch/offline_uuid.hpp"

#include "crypto/digest.hpp"

namespace telvo::launch {

OfflineUUID offlineUUID(std::string_view nick) {
  std::string b = crypto::md5("OfflinePlayer:" + std::string(nick));
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x30);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  OfflineUUID u;
  u.hex = crypto::toHex(b);
  u.dashed = u.hex.substr(0, 8) + "-" + u.hex.substr(8, 4) + "-" + u.hex.substr(12, 4) + "-" + u.hex.substr(16, 4) +
             "-" + u.hex.substr(20);
  return u;
}

}  // namespace telvo::launch
