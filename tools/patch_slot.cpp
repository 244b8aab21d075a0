// SPDX-License-Identifier: MIT
// Operators' tool: writes the pack manifest address into a TELVO build.
//   telvo-patch <TELVO.exe> <manifest address>
#include <cstdio>

#include "core/fs.hpp"
#include "pack/manifest.hpp"
#include "pack/slot_patch.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  auto args = telvo::platform::commandLineArgs(argc, argv);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: telvo-patch <executable> <manifest address>\n");
    return 2;
  }
  auto r = telvo::pack::patchExecutable(telvo::u8path(args[1]), args[2]);
  if (!r) {
    std::fprintf(stderr, "telvo-patch: %s\n", r.error().message.c_str());
    return 1;
  }
  std::printf("%s now reads its manifest from %s\n", args[1].c_str(), args[2].c_str());
  return 0;
}
