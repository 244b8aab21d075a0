// SPDX-License-Identifier: MIT
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "crypto/digest.hpp"

namespace telvo::crypto {

namespace {
const EVP_MD* method(Algorithm alg) {
  switch (alg) {
    case Algorithm::SHA1: return EVP_sha1();
    case Algorithm::SHA256: return EVP_sha256();
    case Algorithm::MD5: break;
  }
  return EVP_md5();
}
}  // namespace

struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm alg) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx) std::abort();
  EVP_DigestInit_ex(impl_->ctx, method(alg), nullptr);
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) { EVP_DigestUpdate(impl_->ctx, data, size); }

std::string Digest::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

void randomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source: nothing safe to fall back to
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace telvo::crypto
