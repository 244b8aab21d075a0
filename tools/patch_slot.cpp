// SPDX-License-Identifier: MIT
// Operators' tool: writes the pack manifest address and the pack's public key
// into a TELVO build.
//   telvo-patch [--key <public key>] [--strip-signature] <TELVO.exe> [<manifest address>]
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "pack/manifest.hpp"
#include "pack/slot_patch.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  auto all = telvo::platform::commandLineArgs(argc, argv);
  telvo::pack::PatchRequest request;
  std::vector<std::string> rest;
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i] == "--key" && i + 1 < all.size()) {
      request.key = all[++i];
    } else if (all[i] == "--strip-signature") {
      request.stripSignature = true;
    } else {
      rest.push_back(all[i]);
    }
  }
  if (rest.empty() || rest.size() > 2 || (rest.size() == 1 && !request.key)) {
    std::fprintf(stderr,
                 "usage: telvo-patch [--key <public key>] [--strip-signature] <executable> [<manifest address>]\n");
    return 2;
  }
  if (rest.size() == 2) request.url = rest[1];
  auto r = telvo::pack::patchExecutable(telvo::u8path(rest[0]), request);
  if (!r) {
    std::fprintf(stderr, "telvo-patch: %s\n", r.error().message.c_str());
    return 1;
  }
  if (request.url) std::printf("%s now reads its manifest from %s\n", rest[0].c_str(), request.url->c_str());
  if (request.key) std::printf("%s now takes only manifests signed by %s\n", rest[0].c_str(), request.key->c_str());
  return 0;
}
