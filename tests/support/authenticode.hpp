// SPDX-License-Identifier: MIT
#pragma once
// A test image's Authenticode signature as a signing tool appends it: a
// certificate table at the end of the file holding a PKCS#7 SignedData whose
// content carries the digest of the image. There is no signer in it (no
// certificate, no signer info): the tools only compare the digest, and
// whether the signer is trusted is checked by osslsigncode in the e2e tests.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/digest.hpp"

namespace telvo::support {

inline std::string derElement(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out.push_back(static_cast<char>(content.size()));
  } else {
    std::string length;
    for (size_t n = content.size(); n; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(0x80 | length.size()));
    out += length;
  }
  return out + std::string(content);
}

inline constexpr std::string_view kSha256Oid{"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9};
inline constexpr std::string_view kSha1Oid{"\x2b\x0e\x03\x02\x1a", 5};
inline constexpr std::string_view kSha512Oid{"\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9};

// image (a PE image whose header has a certificate-table entry) padded to 8
// bytes and signed with a digest by algorithm oid. For SHA-1 and SHA-256 the
// digest is the image's; for another algorithm it is 64 zero bytes.
inline std::string withAuthenticode(std::string image, std::string_view oid = kSha256Oid) {
  auto u32 = [&](size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
    return static_cast<size_t>(v);
  };
  const size_t optional = u32(0x3c) + 24;
  const size_t checksum = optional + 64;
  const bool plus = image[optional] == '\x0b' && image[optional + 1] == '\x02';
  const size_t entry = optional + (plus ? 112 : 96) + 4 * 8;
  image.resize((image.size() + 7) & ~size_t{7}, '\0');
  std::string digest(64, '\0');
  if (oid == kSha256Oid || oid == kSha1Oid) {
    crypto::Digest d(oid == kSha256Oid ? crypto::Algorithm::SHA256 : crypto::Algorithm::SHA1);
    d.update(std::string_view(image).substr(0, checksum));
    d.update(std::string_view(image).substr(checksum + 4, entry - checksum - 4));
    d.update(std::string_view(image).substr(entry + 8));
    digest = d.finish();
  }
  const std::string algorithm = derElement(0x30, derElement(0x06, oid) + derElement(0x05, ""));
  const std::string peImageData = derElement(0x30, derElement(0x06, "\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0f") +
                                                       derElement(0x30, ""));
  const std::string indirect =
      derElement(0x30, peImageData + derElement(0x30, algorithm + derElement(0x04, digest)));
  const std::string encapsulated =
      derElement(0x30, derElement(0x06, "\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x04") + derElement(0xa0, indirect));
  const std::string signedData =
      derElement(0x30, derElement(0x02, "\x01") + derElement(0x31, algorithm) + encapsulated + derElement(0x31, ""));
  const std::string pkcs7 =
      derElement(0x30, derElement(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02") + derElement(0xa0, signedData));
  std::string table(8, '\0');
  const size_t length = 8 + pkcs7.size();
  for (size_t i = 0; i < 4; ++i) table[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  table[5] = '\x02';  // revision 2.0
  table[6] = '\x02';  // PKCS#7 signed data
  table += pkcs7;
  table.resize((table.size() + 7) & ~size_t{7}, '\0');
  const size_t at = image.size();
  for (size_t i = 0; i < 4; ++i) {
    image[entry + i] = static_cast<char>((at >> (8 * i)) & 0xff);
    image[entry + 4 + i] = static_cast<char>((table.size() >> (8 * i)) & 0xff);
  }
  return image + table;
}

}  // namespace telvo::support
