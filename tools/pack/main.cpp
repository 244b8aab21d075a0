// SPDX-License-Identifier: MIT
// Operators' tool for the pack server:
//   telvo-pack build <pack folder> <description.json> <output folder>
//   telvo-pack mirror <maven folder>
#include <cstdio>
#include <string>
#include <vector>

#include "build.hpp"
#include "core/fs.hpp"
#include "mirror.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: telvo-pack build <pack folder> <description.json> <output folder>\n"
               "       telvo-pack mirror <maven folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "build") {
    auto r = telvo::packtool::buildPack(telvo::u8path(args[1]), telvo::u8path(args[2]), telvo::u8path(args[3]));
    if (!r) {
      std::fprintf(stderr, "telvo-pack: %s\n", r.error().message.c_str());
      return 1;
    }
    std::printf("%s: %zu files, %zu archives\n", telvo::pathString(r->manifest).c_str(), r->files, r->archives);
    return 0;
  }
  if (args.size() == 2 && args[0] == "mirror") {
    auto r = telvo::packtool::mirrorMaven(telvo::u8path(args[1]));
    if (!r) {
      std::fprintf(stderr, "telvo-pack: %s\n", r.error().message.c_str());
      return 1;
    }
    std::printf("%s: %zu digest files written, %zu checked\n", args[1].c_str(), r->written, r->checked);
    return 0;
  }
  return usage();
}
