// SPDX-License-Identifier: MIT
// Operators' tool: writes the pack manifest address and the pack's public key
// into a TELVO build, or shows what a build holds before it is published.
//   telvo-patch [--key <public key> [--next-key <public key>]] [--strip-signature] <TELVO.exe> [<manifest address>]
//   telvo-patch --show <TELVO.exe>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "pack/authenticode.hpp"
#include "pack/slot_patch.hpp"
#include "platform/process.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "telvo-patch: %s\n", message.c_str());
  return 1;
}

int show(const std::string& exe) {
  auto image = telvo::pack::readExecutable(telvo::u8path(exe));
  if (!image) return fail(image.error().message);
  auto address = telvo::pack::slotAddressOf(*image);
  if (!address) return fail(exe + ": " + address.error().message);
  auto key = telvo::pack::slotKeyOf(*image);
  if (!key) return fail(exe + ": " + key.error().message);
  auto version = telvo::pack::launcherVersionOf(*image);
  if (!version) return fail(exe + ": " + version.error().message);
  auto nextKey = telvo::pack::slotNextKeyOf(*image);
  if (!nextKey) return fail(exe + ": " + nextKey.error().message);
  // "yes" only for a signature that still covers these bytes: one changed
  // after signing is refused by Windows as worse than none.
  const auto signature = telvo::pack::checkAuthenticode(*image);
  std::string signedText;
  switch (signature.check) {
    case telvo::pack::SignatureCheck::Unsigned: signedText = "no"; break;
    case telvo::pack::SignatureCheck::Intact: signedText = "yes"; break;
    case telvo::pack::SignatureCheck::Broken:
      signedText = "broken (" + signature.detail + "; sign the unsigned build again)";
      break;
    case telvo::pack::SignatureCheck::Unchecked:
      signedText = "yes (its digest is not checked: " + signature.detail + ")";
      break;
  }
  std::printf("address: %s\nkey: %s\nversion: %s\nsigned: %s\n", address->empty() ? "(none)" : address->c_str(),
              key->empty() ? "(none)" : key->c_str(), version->c_str(), signedText.c_str());
  // Last, so that the lines scripts already read keep their places.
  std::printf("next key: %s\n", nextKey->empty() ? "(none)" : nextKey->c_str());
  return signature.check == telvo::pack::SignatureCheck::Broken ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto all = telvo::platform::commandLineArgs(argc, argv);
  if (all.size() == 3 && all[1] == "--show") return show(all[2]);
  telvo::pack::PatchRequest request;
  std::vector<std::string> rest;
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i] == "--key" && i + 1 < all.size()) {
      request.key = all[++i];
    } else if (all[i] == "--next-key" && i + 1 < all.size()) {
      request.nextKey = all[++i];
    } else if (all[i] == "--strip-signature") {
      request.stripSignature = true;
    } else {
      rest.push_back(all[i]);
    }
  }
  if (rest.empty() || rest.size() > 2 || (rest.size() == 1 && !request.key) || (request.nextKey && !request.key)) {
    std::fprintf(stderr,
                 "usage: telvo-patch [--key <public key> [--next-key <public key>]] [--strip-signature] <executable> "
                 "[<manifest address>]\n"
                 "       telvo-patch --show <executable>\n");
    return 2;
  }
  if (rest.size() == 2) {
    if (auto ok = telvo::pack::checkManifestAddress(rest[1]); !ok) return fail(ok.error().message);
    request.url = rest[1];
  }
  auto r = telvo::pack::patchExecutable(telvo::u8path(rest[0]), request);
  if (!r) return fail(r.error().message);
  if (request.url) std::printf("%s now reads its manifest from %s\n", rest[0].c_str(), request.url->c_str());
  const bool two = request.nextKey && !request.nextKey->empty();
  if (request.key && !two)
    std::printf("%s now takes only manifests signed by %s\n", rest[0].c_str(), request.key->c_str());
  if (request.key && two)
    std::printf("%s now takes only manifests signed by %s or by %s\n", rest[0].c_str(), request.key->c_str(),
                request.nextKey->c_str());
  return 0;
}
