// SPDX-License-Identifier: MIT
// Operators' tool for the pack server:
//   telvo-pack keygen <private key file> [<public key file>]
//   telvo-pack pubkey <private key file>
//   telvo-pack build [--key <private key file>] [--objects] [--allow-empty-strict] [--allow-unsigned-launcher]
//                    [--allow-no-mirror] <pack folder> <description.json> <output folder>
//   telvo-pack mirror <maven folder> [<description.json>]
//   telvo-pack prune [--remove] <output folder>
//   telvo-pack check [--key <public key file>] <manifest address>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build.hpp"
#include "check.hpp"
#include "core/fs.hpp"
#include "mirror.hpp"
#include "platform/file.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: telvo-pack keygen <private key file> [<public key file>]\n"
               "       telvo-pack pubkey <private key file>\n"
               "       telvo-pack build [--key <private key file>] [--objects] [--allow-empty-strict]\n"
               "                        [--allow-unsigned-launcher] [--allow-no-mirror]\n"
               "                        <pack folder> <description.json> <output folder>\n"
               "       telvo-pack mirror <maven folder> [<description.json>]\n"
               "       telvo-pack prune [--remove] <output folder>\n"
               "       telvo-pack check [--key <public key file>] <manifest address>\n");
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "telvo-pack: %s\n", message.c_str());
  return 1;
}

int build(std::vector<std::string> args) {
  telvo::packtool::BuildOptions options;
  options.allowEmptyStrict = std::erase(args, "--allow-empty-strict") > 0;
  options.objects = std::erase(args, "--objects") > 0;
  options.allowUnsignedLauncher = std::erase(args, "--allow-unsigned-launcher") > 0;
  options.allowNoMirror = std::erase(args, "--allow-no-mirror") > 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--key") continue;
    if (i + 1 >= args.size()) return usage();
    const auto keyFile = telvo::u8path(args[i + 1]);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    std::error_code ec;
    const auto perms = std::filesystem::status(keyFile, ec).permissions();
    using std::filesystem::perms;
    if (!ec && (perms & (perms::group_all | perms::others_all)) != perms::none)
      std::fprintf(stderr, "telvo-pack: warning: %s can be read by others than its owner (chmod 600 it)\n",
                   telvo::pathString(keyFile).c_str());
    auto pem = telvo::platform::readWholeFile(keyFile, 1 << 16);
    if (!pem) return fail(pem.error().message);
    auto when = telvo::packtool::signingTime();
    if (!when) return fail(when.error().message);
    options.signing = {std::move(*pem), *when};
    break;
  }
  if (args.size() != 3) return usage();
  const std::string output = args[2];
  options.lockWait = [&output] {
    std::fprintf(stderr, "telvo-pack: another build is publishing into %s; waiting for it to finish\n",
                 output.c_str());
  };
  auto r = telvo::packtool::buildPack(telvo::u8path(args[0]), telvo::u8path(args[1]), telvo::u8path(args[2]), options);
  if (!r) return fail(r.error().message);
  for (const std::string& w : r->warnings) std::fprintf(stderr, "telvo-pack: warning: %s\n", w.c_str());
  if (!r->leftOut.empty()) {
    std::printf("left out %zu editor or system file(s):", r->leftOut.size());
    for (const std::string& f : r->leftOut) std::printf(" %s", f.c_str());
    std::printf("\n");
  }
  std::printf("%s: %zu files, %zu archives", telvo::pathString(r->manifest).c_str(), r->files, r->archives);
  if (options.objects) std::printf(", %zu new objects", r->newObjects);
  std::printf("\n");
  if (!r->launcherURL.empty()) std::printf("launcher build: %s\n", r->launcherURL.c_str());
  if (!r->signature.empty())
    std::printf("%s: signed at %lld with the key %s\n", telvo::pathString(r->signature).c_str(),
                static_cast<long long>(r->signedAt), r->publicKey.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything this tool writes is served by a web server running as
  // another user: whatever the operator's umask, it is readable by all
  // (the private key is created owner-only on its own).
  ::umask(022);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "build") return build({args.begin() + 1, args.end()});
  if ((args.size() == 2 || args.size() == 3) && args[0] == "keygen") {
    auto key = telvo::packtool::writeNewKey(telvo::u8path(args[1]),
                                            args.size() == 3 ? telvo::u8path(args[2]) : std::filesystem::path());
    if (!key) return fail(key.error().message);
    std::fprintf(stderr, "telvo-pack: private key written to %s; keep it off the served folder\n", args[1].c_str());
    if (args.size() == 3) std::fprintf(stderr, "telvo-pack: public key written to %s\n", args[2].c_str());
    std::printf("%s\n", key->c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "pubkey") {
    auto key = telvo::packtool::publicKeyOfFile(telvo::u8path(args[1]));
    if (!key) return fail(key.error().message);
    std::printf("%s\n", key->c_str());
    return 0;
  }
  if (!args.empty() && args[0] == "prune") {
    const bool remove = std::erase(args, "--remove") > 0;
    if (args.size() != 2) return usage();
    // A day: a player's download of a whole pack takes minutes, a slow one
    // hours, never a day.
    auto r = telvo::packtool::pruneOutput(telvo::u8path(args[1]), remove, 24 * 3600);
    if (!r) return fail(r.error().message);
    for (const std::string& f : r->unnamed) std::printf("%s\n", f.c_str());
    const char* what = r->removed ? ", removed"
                       : r->unnamed.empty() ? ""
                                            : "; --remove deletes them once the manifest has been served for a day";
    std::fprintf(stderr, "telvo-pack: %zu file(s) named by no served manifest%s\n", r->unnamed.size(), what);
    return 0;
  }
  if (!args.empty() && args[0] == "check") {
    std::string key;
    if (args.size() == 4 && args[1] == "--key") {
      auto text = telvo::platform::readWholeFile(telvo::u8path(args[2]), 4096);
      if (!text) return fail(text.error().message);
      key = *text;
      args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (args.size() != 2) return usage();
    auto r = telvo::packtool::checkServed(args[1], key);
    if (!r) return fail(r.error().message);
    for (const std::string& p : r->problems) std::fprintf(stderr, "telvo-pack: %s\n", p.c_str());
    std::printf("%s: %zu addresses checked, %zu not served as the manifest says%s\n", args[1].c_str(), r->checked,
                r->problems.size(), key.empty() ? " (signature not checked: give --key pack.pub)" : "");
    return r->problems.empty() ? 0 : 1;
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
