// SPDX-License-Identifier: MIT
#pragma once
// Whether a signed executable still holds the bytes it was signed over. The
// Authenticode signature carries a digest of the image (all of it but the
// checksum, the certificate table's directory entry and the table itself);
// a byte changed after signing breaks it, and Windows then treats the file
// as worse than unsigned. Only the digest is compared here: whether the
// signer is trusted is the signing tool's and Windows' business.
#include <string>
#include <string_view>

namespace telvo::pack {

enum class SignatureCheck {
  Unsigned,   // no certificate table
  Intact,     // the signed digest matches the image
  Broken,     // the digest differs, or the signature cannot be read
  Unchecked,  // a digest algorithm this tool does not compute
};

struct AuthenticodeState {
  SignatureCheck check = SignatureCheck::Unsigned;
  std::string detail;  // why Broken, or the algorithm left Unchecked
};

AuthenticodeState checkAuthenticode(std::string_view image);

}  // namespace telvo::pack
