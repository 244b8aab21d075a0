// SPDX-License-Identifier: MIT
#include "crypto/digest.hpp"

namespace telvo::crypto {

std::string Digest::finishHex() { return toHex(finish()); }

std::string toHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string sha1Hex(std::string_view data) {
  Digest d(Algorithm::SHA1);
  d.update(data);
  return d.finishHex();
}

std::string sha256Hex(std::string_view data) {
  Digest d(Algorithm::SHA256);
  d.update(data);
  return d.finishHex();
}

std::string md5(std::string_view data) {
  Digest d(Algorithm::MD5);
  d.update(data);
  return d.finish();
}

}  // namespace telvo::crypto
