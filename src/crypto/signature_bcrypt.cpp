// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "crypto/digest.hpp"
#include "crypto/signature.hpp"

namespace telvo::crypto {

bool verifySignature(const PublicKey& key, std::string_view data, std::string_view signature) {
  if (signature.size() != kSignatureSize) return false;
  // The provider is opened once and shared; it is safe between threads.
  static BCRYPT_ALG_HANDLE ecdsa = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  if (!ecdsa) return false;

  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.xy.size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.xy.data(), key.xy.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                          static_cast<ULONG>(blob.size()), 0) < 0)
    return false;

  Digest sha(Algorithm::SHA256);
  sha.update(data);
  std::string hash = sha.finish();
  std::string sig(signature);
  const NTSTATUS status =
      BCryptVerifySignature(handle, nullptr, reinterpret_cast<PUCHAR>(hash.data()), static_cast<ULONG>(hash.size()),
                            reinterpret_cast<PUCHAR>(sig.data()), static_cast<ULONG>(sig.size()), 0);
  BCryptDestroyKey(handle);
  return status == 0;
}

}  // namespace telvo::crypto
