// SPDX-License-Identifier: MIT
#pragma once
// Making keys and signatures: the operators' tools only, which run on the
// pack server (POSIX). The launcher itself only verifies (signature.hpp).
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "crypto/signature.hpp"

namespace telvo::crypto {

struct SigningKey {
  std::string privatePem;  // PKCS#8, unencrypted: the file keeps it private
  std::string publicText;  // as parsePublicKey reads it
};

// A fresh P-256 key pair.
Result<SigningKey> generateSigningKey();
// The public key line of a private key in PEM form.
Result<std::string> publicKeyOf(std::string_view privatePem);
// The signature (kSignatureSize bytes) of data.
Result<std::string> signData(std::string_view privatePem, std::string_view data);

}  // namespace telvo::crypto
