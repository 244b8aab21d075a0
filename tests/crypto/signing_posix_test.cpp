// SPDX-License-Identifier: MIT
// Making keys and signatures (the operators' tools, POSIX only).
#include <gtest/gtest.h>

#include "crypto/signing.hpp"

namespace telvo::crypto {
namespace {

TEST(Signing, KeyPairSignsWhatTheVerifierAccepts) {
  auto pair = generateSigningKey();
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_NE(pair->privatePem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  auto key = parsePublicKey(pair->publicText);
  ASSERT_TRUE(key);
  auto again = publicKeyOf(pair->privatePem);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, pair->publicText);

  auto sig = signData(pair->privatePem, "manifest bytes");
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_EQ(sig->size(), kSignatureSize);
  EXPECT_TRUE(verifySignature(*key, "manifest bytes", *sig));
  EXPECT_FALSE(verifySignature(*key, "manifest bytes!", *sig));
  auto other = generateSigningKey();
  ASSERT_TRUE(other);
  EXPECT_FALSE(verifySignature(*parsePublicKey(other->publicText), "manifest bytes", *sig));
}

TEST(Signing, RefusesWhatIsNotAP256PrivateKey) {
  const std::string p384 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDAGdvggVurHYhm0xjV/\n"
      "hG4C8GeFXX6/DaCAJE3HsnXktXXn46+n82vsS+cpD/JuTW2hZANiAAQ0+AUFoWyo\n"
      "uMKyM+PIBcBQxaYmFQnJYev0LrqOmpvmbkW+Jj31VA5HqN1r/0YQeSpYoeZFNVuu\n"
      "a56240GvKp3H81tSRRfa6ZG9EHKz06gOLVqXMw7eXx16ZA+AvGNrBrk=\n"
      "-----END PRIVATE KEY-----\n";
  for (const std::string& pem : {std::string(), std::string("garbage"), p384}) {
    SCOPED_TRACE(pem);
    EXPECT_FALSE(signData(pem, "x"));
    EXPECT_FALSE(publicKeyOf(pem));
  }
}

}  // namespace
}  // namespace telvo::crypto
