// SPDX-License-Identifier: MIT
// Operators' tool: writes the pack manifest address into a TELVO build, or
// shows what a build holds before it is published.
//   telvo-patch <TELVO.exe> <manifest address>
//   telvo-patch --show <TELVO.exe>
#include <cstdio>

#include "core/fs.hpp"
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
  auto version = telvo::pack::launcherVersionOf(*image);
  if (!version) return fail(exe + ": " + version.error().message);
  std::printf("address: %s\nversion: %s\n", address->empty() ? "(none)" : address->c_str(), version->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = telvo::platform::commandLineArgs(argc, argv);
  if (args.size() == 3 && args[1] == "--show") return show(args[2]);
  if (args.size() != 3) {
    std::fprintf(stderr,
                 "usage: telvo-patch <executable> <manifest address>\n"
                 "       telvo-patch --show <executable>\n");
    return 2;
  }
  if (auto ok = telvo::pack::checkManifestAddress(args[2]); !ok) return fail(ok.error().message);
  auto r = telvo::pack::patchExecutable(telvo::u8path(args[1]), args[2]);
  if (!r) return fail(r.error().message);
  std::printf("%s now reads its manifest from %s\n", args[1].c_str(), args[2].c_str());
  return 0;
}
