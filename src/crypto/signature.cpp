// SPDX-License-Identifier: MIT
#include "crypto/signature.hpp"

#include <algorithm>

namespace telvo::crypto {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// SubjectPublicKeyInfo of an uncompressed P-256 point: this fixed header
// (algorithm id-ecPublicKey, curve prime256v1, a bit string), then 0x04, X, Y.
constexpr unsigned char kSpkiHeader[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                         0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01,
                                         0x07, 0x03, 0x42, 0x00, 0x04};

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      const size_t at = kAlphabet.find(c);
      if (at == std::string_view::npos || pad > 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(at);
    }
    // Bits under the padding must be zero, so that each text has one meaning.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
    for (size_t k = 0; k < 3 - pad; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xff));
  }
  return out;
}

std::optional<PublicKey> parsePublicKey(std::string_view text) {
  auto der = base64Decode(text);
  if (!der || der->size() != sizeof kSpkiHeader + 64) return std::nullopt;
  if (!std::equal(std::begin(kSpkiHeader), std::end(kSpkiHeader), der->begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
    return std::nullopt;
  PublicKey key;
  std::copy(der->begin() + sizeof kSpkiHeader, der->end(), key.xy.begin());
  return key;
}

std::string publicKeyText(const PublicKey& key) {
  std::string der(reinterpret_cast<const char*>(kSpkiHeader), sizeof kSpkiHeader);
  der.append(reinterpret_cast<const char*>(key.xy.data()), key.xy.size());
  return base64Encode(der);
}

}  // namespace telvo::crypto
