// SPDX-License-Identifier: MIT
// The launcher's verifier, run by both builds (the Windows one under Wine)
// against a signature that OpenSSL's command line made, so each backend is
// held to the other's output and neither only to itself.
#include "crypto/signature.hpp"

#include <gtest/gtest.h>

namespace telvo::crypto {
namespace {

constexpr std::string_view kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE9XYMzQpQq6RNaLctes8Kv4eifNiKi0nFLCrWyj5p65XJ9fOU0fxOcu9uu3V0yrsVt2EDSyZ5bbjax8tC"
    "ViExGg==";
constexpr std::string_view kOtherKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq2IsyjXyzD2gGXbPsQ913v3FjhN/RZiw/uZX73wizD22jIiXSd+cfqBxNAG/KpcXOkz6nVY4UGSy"
    "K9AE/T2C2A==";
// `openssl dgst -sha256 -sign` by kKey's private key over kMessage, (r, s)
// taken out of its DER form.
constexpr std::string_view kSignature =
    "D5xVW3zCUgCNpKckBbhYOQKV0b/V0HmSuh0llaF+wcy8YIEpXPYDg2YkGpRYsVCJc64Yw40ti9xMD960zPbSMA==";
constexpr std::string_view kMessage = "{\"pack_version\":\"1\"}\n";

std::string sig() { return *base64Decode(kSignature); }

TEST(Signature, VerifiesOnlyTheSignedBytesByTheSigningKey) {
  auto key = parsePublicKey(kKey);
  auto other = parsePublicKey(kOtherKey);
  ASSERT_TRUE(key && other);
  std::string changed(kMessage);
  changed[3] ^= 1;
  std::string flipped = sig();
  flipped[40] ^= 0x10;
  const std::string rOnly = sig().substr(0, 32) + std::string(32, '\0');
  const std::string big(64, '\xff');  // r and s beyond the group order
  struct Case {
    const char* name;
    const PublicKey& key;
    std::string data;
    std::string signature;
    bool valid;
  } cases[] = {
      {"good", *key, std::string(kMessage), sig(), true},
      {"another key", *other, std::string(kMessage), sig(), false},
      {"data changed by one bit", *key, changed, sig(), false},
      {"data cut short", *key, std::string(kMessage.substr(0, kMessage.size() - 1)), sig(), false},
      {"signature changed", *key, std::string(kMessage), flipped, false},
      {"signature truncated", *key, std::string(kMessage), sig().substr(0, 63), false},
      {"signature too long", *key, std::string(kMessage), sig() + "x", false},
      {"empty signature", *key, std::string(kMessage), "", false},
      {"s zero", *key, std::string(kMessage), rOnly, false},
      {"r and s out of range", *key, std::string(kMessage), big, false},
      {"zero bytes", *key, std::string(kMessage), std::string(64, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifySignature(c.key, c.data, c.signature), c.valid);
  }
}

// What the operators' tool writes (telvo-pack keygen, then build --key with
// SOURCE_DATE_EPOCH=1765843200 on an empty pack), as the launcher meets it.
TEST(Signature, VerifiesWhatThePackToolSigned) {
  const std::string manifest =
    "{\n"
    "  \"pack_version\": \"\",\n"
    "  \"minecraft\": \"\",\n"
    "  \"neoforge\": \"\",\n"
    "  \"server\": \"\",\n"
    "  \"server_name\": \"\",\n"
    "  \"news\": \"\",\n"
    "  \"map_url\": \"\",\n"
    "  \"wiki_url\": \"\",\n"
    "  \"java_major\": 21,\n"
    "  \"strict_dirs\": [],\n"
    "  \"lite_skip\": [],\n"
    "  \"files\": [],\n"
    "  \"signed_at\": 1765843200\n"
    "}\n";
  auto key = parsePublicKey(
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmRDIkRT0ZICW070Orr3FbR34lY9Njr1KCwXYSsVlAYqBx7O8L/ccn5Z3ekhoCR27SCZ+bG/+7f40"
      "Fl5mu2Daow==");
  auto signature =
      base64Decode("6+bQJJisbIesC7fvgfn5rNkjDVgtZyIkjClsAcTA8K+AoYZatIoMNn+9C12E+CswJoK+Q34lbs6pA+cG4nHsDw==");
  ASSERT_TRUE(key && signature);
  EXPECT_TRUE(verifySignature(*key, manifest, *signature));
  std::string later = manifest;
  later[later.find("1765843200")] = '2';
  EXPECT_FALSE(verifySignature(*key, later, *signature));
}

TEST(Signature, PublicKeyText) {
  auto key = parsePublicKey(kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(publicKeyText(*key), kKey);
  const std::string p384 =
      "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEuNcnCA+oUWOSA+iV3Dadv5qdorAzNpfomXA5GhBJuyVK3urz77ZWBzd8QtXM3P6gYfNRcHIprvQWps65"
      "hEyv4+EZ1vbkpcC+W6soDGf/TUT9Ap4kPnWYBJWBoDAsvCur";
  for (const std::string& bad : {std::string(), std::string(kKey.substr(0, 88)), std::string(kKey) + "AAAA",
                                 " " + std::string(kKey), std::string(kKey) + "\n", p384,
                                 std::string("not a key at all")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parsePublicKey(bad));
  }
  // A point that is not on the curve parses (the text is well formed) but
  // verifies nothing.
  auto offCurve = *key;
  offCurve.xy[63] ^= 1;
  EXPECT_FALSE(verifySignature(offCurve, kMessage, sig()));
}

TEST(Signature, Base64) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes);
  }
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v\n", "Zm 9", "=Zg=", "Zg==Zg==", "Zm-v"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad));
  }
}

}  // namespace
}  // namespace telvo::crypto
