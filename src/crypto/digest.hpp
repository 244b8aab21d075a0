// SPDX-License-Identifier: MIT
#pragma once
// Streaming digests: data is fed as it arrives so that nothing is read twice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace telvo::crypto {

enum class Algorithm { SHA1, MD5, SHA256 };

class Digest {
 public:
  explicit Digest(Algorithm alg);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // Raw bytes (20 for SHA-1, 16 for MD5, 32 for SHA-256). The object is spent afterwards.
  std::string finish();
  // Lower-case hexadecimal of finish().
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string toHex(std::string_view bytes);
std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string md5(std::string_view data);  // raw 16 bytes

// Cryptographically secure random bytes.
void randomBytes(void* out, size_t size);

}  // namespace telvo::crypto
