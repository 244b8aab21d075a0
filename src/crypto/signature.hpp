// SPDX-License-Identifier: MIT
#pragma once
// Signatures: a digest proves that bytes arrived whole, a signature that
// they come from whoever holds the private key. ECDSA over P-256 with
// SHA-256, the one scheme that both backends (OpenSSL, BCrypt) verify with
// the system's own libraries.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::crypto {

// The public key as operators carry it: one line, the base64 text of the
// key's SubjectPublicKeyInfo (the body of a PEM "PUBLIC KEY" block).
struct PublicKey {
  std::array<unsigned char, 64> xy{};  // the point's X and Y, big-endian
};
// The key, or nothing when the text is not a P-256 public key.
std::optional<PublicKey> parsePublicKey(std::string_view text);
std::string publicKeyText(const PublicKey& key);

// A signature is r and s, 32 big-endian bytes each, one after the other.
inline constexpr size_t kSignatureSize = 64;

// Whether signature is a valid signature of data by key. Any malformed input
// (wrong length, a point off the curve, r or s out of range) is simply false.
bool verifySignature(const PublicKey& key, std::string_view data, std::string_view signature);

std::string base64Encode(std::string_view bytes);
// Strict: the standard alphabet with '=' padding, no blanks; nothing otherwise.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace telvo::crypto
