// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <cstdlib>

#include "crypto/digest.hpp"

namespace telvo::crypto {

namespace {
// Algorithm providers are expensive to open and safe to share between threads.
BCRYPT_ALG_HANDLE provider(Algorithm alg) {
  static BCRYPT_ALG_HANDLE sha1 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) std::abort();
    return h;
  }();
  static BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) std::abort();
    return h;
  }();
  return alg == Algorithm::SHA1 ? sha1 : md5;
}
}  // namespace

struct Digest::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG size = 0;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Digest::Digest(Algorithm alg) : impl_(std::make_unique<Impl>()) {
  impl_->size = alg == Algorithm::SHA1 ? 20 : 16;
  if (BCryptCreateHash(provider(alg), &impl_->hash, nullptr, 0, nullptr, 0, 0) < 0) std::abort();
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

std::string Digest::finish() {
  std::string out(impl_->size, '\0');
  BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->size, 0);
  return out;
}

void randomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) std::abort();
    p += chunk;
    size -= chunk;
  }
}

}  // namespace telvo::crypto
