// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <cstdlib>

#include "crypto/digest.hpp"

namespace telvo::crypto {

namespace {
// Algorithm providers are expensive to open and safe to share between threads.
BCRYPT_ALG_HANDLE openProvider(LPCWSTR name) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (BCryptOpenAlgorithmProvider(&h, name, nullptr, 0) < 0) std::abort();
  return h;
}

BCRYPT_ALG_HANDLE provider(Algorithm alg) {
  switch (alg) {
    case Algorithm::SHA1: {
      static BCRYPT_ALG_HANDLE sha1 = openProvider(BCRYPT_SHA1_ALGORITHM);
      return sha1;
    }
    case Algorithm::SHA256: {
      static BCRYPT_ALG_HANDLE sha256 = openProvider(BCRYPT_SHA256_ALGORITHM);
      return sha256;
    }
    case Algorithm::MD5: break;
  }
  static BCRYPT_ALG_HANDLE md5 = openProvider(BCRYPT_MD5_ALGORITHM);
  return md5;
}

ULONG digestSize(Algorithm alg) {
  switch (alg) {
    case Algorithm::SHA1: return 20;
    case Algorithm::SHA256: return 32;
    case Algorithm::MD5: break;
  }
  return 16;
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
  impl_->size = digestSize(alg);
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
