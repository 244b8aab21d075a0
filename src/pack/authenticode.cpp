// SPDX-License-Identifier: MIT
#include "pack/authenticode.hpp"

#include <cstdint>
#include <optional>

#include "crypto/digest.hpp"
#include "pack/slot_patch.hpp"

namespace telvo::pack {

namespace {

// One DER element: its tag and content. Signing tools write DER, so the
// indefinite lengths of BER are not read.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
};

class Der {
 public:
  explicit Der(std::string_view data) : data_(data) {}
  bool done() const { return data_.empty(); }
  std::optional<Element> next() {
    if (data_.size() < 2) return std::nullopt;
    const auto tag = static_cast<unsigned char>(data_[0]);
    size_t at = 2, length = static_cast<unsigned char>(data_[1]);
    if (length & 0x80) {
      const size_t bytes = length & 0x7f;
      if (bytes == 0 || bytes > 4 || data_.size() < 2 + bytes) return std::nullopt;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(data_[2 + i]);
      at += bytes;
    }
    if (data_.size() - at < length) return std::nullopt;
    Element e{tag, data_.substr(at, length)};
    data_.remove_prefix(at + length);
    return e;
  }
  // The next element, which must carry tag.
  std::optional<std::string_view> take(unsigned char tag) {
    auto e = next();
    if (!e || e->tag != tag) return std::nullopt;
    return e->content;
  }

 private:
  std::string_view data_;
};

constexpr unsigned char kSequence = 0x30, kSet = 0x31, kOid = 0x06, kOctets = 0x04, kInteger = 0x02,
                        kExplicit0 = 0xa0;

// Object identifiers as they stand in DER.
constexpr std::string_view kSignedDataOid{"\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9};
constexpr std::string_view kIndirectDataOid{"\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x04", 10};
constexpr std::string_view kSha1Oid{"\x2b\x0e\x03\x02\x1a", 5};
constexpr std::string_view kSha256Oid{"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9};

struct SignedDigest {
  std::string_view algorithm;  // its identifier
  std::string_view digest;
};

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// ContentInfo { indirect data, [0] SpcIndirectDataContent { data,
// DigestInfo { AlgorithmIdentifier, digest } } }, ... } }.
std::optional<SignedDigest> signedDigestOf(std::string_view pkcs7) {
  Der outer(pkcs7);
  auto info = outer.take(kSequence);
  if (!info) return std::nullopt;
  Der contentInfo(*info);
  if (contentInfo.take(kOid) != kSignedDataOid) return std::nullopt;
  auto wrapped = contentInfo.take(kExplicit0);
  if (!wrapped) return std::nullopt;
  Der wrapper(*wrapped);
  auto signedData = wrapper.take(kSequence);
  if (!signedData) return std::nullopt;
  Der sd(*signedData);
  if (!sd.take(kInteger) || !sd.take(kSet)) return std::nullopt;
  auto encap = sd.take(kSequence);
  if (!encap) return std::nullopt;
  Der e(*encap);
  if (e.take(kOid) != kIndirectDataOid) return std::nullopt;
  auto content = e.take(kExplicit0);
  if (!content) return std::nullopt;
  Der c(*content);
  auto indirect = c.take(kSequence);
  if (!indirect) return std::nullopt;
  Der in(*indirect);
  if (!in.take(kSequence)) return std::nullopt;  // what is signed: a PE image
  auto digestInfo = in.take(kSequence);
  if (!digestInfo) return std::nullopt;
  Der di(*digestInfo);
  auto algorithm = di.take(kSequence);
  auto digest = di.take(kOctets);
  if (!algorithm || !digest) return std::nullopt;
  auto oid = Der(*algorithm).take(kOid);
  if (!oid) return std::nullopt;
  return SignedDigest{*oid, *digest};
}

std::uint32_t u32At(std::string_view image, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
  return v;
}

}  // namespace

AuthenticodeState checkAuthenticode(std::string_view image) {
  auto table = certificateTable(image);
  if (!table) return {};
  auto broken = [](std::string why) { return AuthenticodeState{SignatureCheck::Broken, std::move(why)}; };
  // The checksum sits at the same place in PE32 and PE32+ optional headers;
  // certificateTable has already found the header whole up to its entry.
  const size_t checksum = u32At(image, 0x3c) + 24 + 64;
  if (checksum + 4 > table->entry || table->offset < table->entry + 8 || table->offset > image.size() ||
      image.size() - table->offset < table->size || table->size < 8)
    return broken("its certificate table lies outside the file");
  const std::string_view entry = image.substr(table->offset, table->size);
  const size_t length = u32At(entry, 0);
  const unsigned type =
      static_cast<unsigned char>(entry[6]) | static_cast<unsigned>(static_cast<unsigned char>(entry[7])) << 8;
  if (length < 8 || length > entry.size() || type != 2)
    return broken("its certificate table holds no PKCS#7 signature");
  auto signedDigest = signedDigestOf(entry.substr(8, length - 8));
  if (!signedDigest) return broken("its signature cannot be read");
  std::optional<crypto::Algorithm> algorithm;
  if (signedDigest->algorithm == kSha256Oid) algorithm = crypto::Algorithm::SHA256;
  if (signedDigest->algorithm == kSha1Oid) algorithm = crypto::Algorithm::SHA1;
  if (!algorithm) return {SignatureCheck::Unchecked, "a digest other than SHA-256 or SHA-1"};
  crypto::Digest d(*algorithm);
  d.update(image.substr(0, checksum));
  d.update(image.substr(checksum + 4, table->entry - checksum - 4));
  d.update(image.substr(table->entry + 8, table->offset - table->entry - 8));
  if (d.finish() != signedDigest->digest)
    return broken("the file changed after it was signed: its Authenticode digest no longer matches its bytes");
  return {SignatureCheck::Intact, {}};
}

}  // namespace telvo::pack
