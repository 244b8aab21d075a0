// SPDX-License-Identifier: MIT
// Operators' tool for the pack server:
//   telvo-pack build [--objects] [--allow-empty-strict] <pack folder> <description.json> <output folder>
//   telvo-pack mirror <maven folder> [<description.json>]
#include <cstdio>
#include <string>
#include <vector>

#include "build.hpp"
#include "core/fs.hpp"
#include "mirror.hpp"
#include "platform/file.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "telvo-pack: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: telvo-pack build [--objects] [--allow-empty-strict] <pack folder> <description.json> <output folder>\n"
               "       telvo-pack mirror <maven folder> [<description.json>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  telvo::packtool::BuildOptions options;
  if (!args.empty() && args[0] == "build") {
    options.allowEmptyStrict = std::erase(args, "--allow-empty-strict") > 0;
    options.objects = std::erase(args, "--objects") > 0;
  }
  if (args.size() == 4 && args[0] == "build") {
    auto r = telvo::packtool::buildPack(telvo::u8path(args[1]), telvo::u8path(args[2]), telvo::u8path(args[3]), options);
    if (!r) return fail(r.error().message);
    std::printf("%s: %zu files, %zu archives", telvo::pathString(r->manifest).c_str(), r->files, r->archives);
    if (options.objects) std::printf(", %zu new objects", r->newObjects);
    std::printf("\n");
    return 0;
  }
  if ((args.size() == 2 || args.size() == 3) && args[0] == "mirror") {
    // With the pack's description the check knows which NeoForge to expect.
    std::string neoforge;
    if (args.size() == 3) {
      auto text = telvo::platform::readWholeFile(telvo::u8path(args[2]), 1 << 20);
      if (!text) return fail(text.error().message);
      auto d = telvo::packtool::parseDescription(*text, args[2]);
      if (!d) return fail(d.error().message);
      neoforge = d->neoforge;
    }
    auto r = telvo::packtool::mirrorMaven(telvo::u8path(args[1]));
    if (!r) return fail(r.error().message);
    for (const std::string& w : telvo::packtool::mirrorLayoutWarnings(telvo::u8path(args[1]), neoforge))
      std::fprintf(stderr, "telvo-pack: warning: %s\n", w.c_str());
    std::printf("%s: %zu digest files written, %zu checked\n", args[1].c_str(), r->written, r->checked);
    return 0;
  }
  return usage();
}
