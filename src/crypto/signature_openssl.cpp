// SPDX-License-Identifier: MIT
// Verifying for the launcher; making keys and signatures for the operators'
// tools, which run on POSIX only.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "crypto/signature.hpp"
#include "crypto/signing.hpp"

namespace telvo::crypto {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;

Result<std::string> publicTextOf(EVP_PKEY* pkey) {
  unsigned char* raw = nullptr;
  const int n = i2d_PUBKEY(pkey, &raw);
  std::unique_ptr<unsigned char, Free> der(raw);
  if (n <= 0) return makeError("cannot encode the public key");
  std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(n)));
  if (!parsePublicKey(text)) return makeError("the key is not an ECDSA P-256 key");
  return text;
}

Result<Key> readPrivateKey(std::string_view pem) {
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return makeError("out of memory");
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return makeError("not a private key in PEM form");
  char group[64] = {};
  size_t len = 0;
  if (!EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_group_name(key.get(), group, sizeof group, &len) != 1 ||
      std::strcmp(group, "prime256v1") != 0)
    return makeError("the key is not an ECDSA P-256 key");
  return key;
}

}  // namespace

bool verifySignature(const PublicKey& key, std::string_view data, std::string_view signature) {
  if (signature.size() != kSignatureSize) return false;
  auto spki = base64Decode(publicKeyText(key));
  if (!spki) return false;
  // d2i_PUBKEY checks that the point lies on the curve.
  const auto* p = reinterpret_cast<const unsigned char*>(spki->data());
  std::unique_ptr<EVP_PKEY, Free> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki->size())));
  if (!pkey) return false;

  // OpenSSL takes the DER form of (r, s).
  std::unique_ptr<ECDSA_SIG, Free> sig(ECDSA_SIG_new());
  if (!sig) return false;
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* derRaw = nullptr;
  const int derSize = i2d_ECDSA_SIG(sig.get(), &derRaw);
  std::unique_ptr<unsigned char, Free> der(derRaw);
  if (derSize <= 0) return false;

  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), der.get(), static_cast<size_t>(derSize),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

Result<SigningKey> generateSigningKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return makeError("cannot generate a key");
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return makeError("cannot encode the private key");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  SigningKey out;
  out.privatePem.assign(data, static_cast<size_t>(n));
  auto pub = publicTextOf(key.get());
  if (!pub) return pub.error();
  out.publicText = std::move(*pub);
  return out;
}

Result<std::string> publicKeyOf(std::string_view privatePem) {
  auto key = readPrivateKey(privatePem);
  if (!key) return key.error();
  return publicTextOf(key->get());
}

Result<std::string> signData(std::string_view privatePem, std::string_view data) {
  auto key = readPrivateKey(privatePem);
  if (!key) return key.error();
  std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
  size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return makeError("cannot sign");
  std::string der(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_DigestSign(ctx.get(), out, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return makeError("cannot sign");
  // The DER form of (r, s) becomes the fixed 64 bytes that both verifiers take.
  const unsigned char* p = out;
  std::unique_ptr<ECDSA_SIG, Free> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
  if (!sig) return makeError("cannot sign");
  std::string raw(kSignatureSize, '\0');
  auto* rs = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32) != 32)
    return makeError("cannot sign");
  return raw;
}

}  // namespace telvo::crypto
