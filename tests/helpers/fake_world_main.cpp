// SPDX-License-Identifier: MIT
// The fake world as a program, for the end-to-end tests of the real
// launcher binary. Usage:
//   fake-world --out FILE [--game-jar JAR] [--java JAVA --installer-class CLASS | --stand-in EXE]
// --java makes the runtime a "bin/java" script that hands over to JAVA
// (POSIX); --stand-in makes it bin/java.exe and bin/javaw.exe copies of EXE
// beside lib/jvm.cfg.
// Without either the world cannot be played in (its runtime is empty); the
// page tests use it so, for its manifest and its hub (skins, chronicle).
// Once serving it writes FILE with shell assignments (WORLD_MANIFEST, the
// TELVO_WORLD_* addresses, WORLD_CONTROL) and serves until it is killed.
// The pack server takes orders on /control/...:
//   /control/publish?version=V&url=U&sha1=S   the manifest's launcher object
//   /control/launcher (POST body)             the bytes served at /launcher.exe
//   /control/hub?status=N&body=B              the hub's answer to sessions
//   /control/game-args?args=A,B,...           the loader's game arguments
//   /control/manifest (POST body)             these bytes as the manifest
//   /control/manifest-sig (POST body)         these bytes as its signature
//   /control/slow?ms=N                        every server pauses N ms before
//                                             each reply (0: at once again)
//   /control/trickle?ms=N                     the manifest sent one byte every
//                                             N ms
// and GET /counts answers with the counters. The hub (beside the map, at
// the manifest's map_url) also keeps skins and answers chronicles and the
// hall of fame (FakeWorld).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/fs.hpp"
#include "fakes/fake_world.hpp"
#include "net/url.hpp"
#include "platform/process.hpp"

using namespace telvo;

namespace {

std::string slurp(const std::string& file) {
  std::ifstream in(u8path(file), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string query(const fakes::FakeRequest& req, std::string_view name) {
  auto q = req.target.find('?');
  if (q == std::string::npos) return {};
  return net::queryValue(std::string_view(req.target).substr(q + 1), name).value_or("");
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::commandLineArgs(argc, argv);
  std::string out, java, standIn, gameJar, installerClass;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--out") out = args[i + 1];
    if (args[i] == "--java") java = args[i + 1];
    if (args[i] == "--stand-in") standIn = args[i + 1];
    if (args[i] == "--game-jar") gameJar = args[i + 1];
    if (args[i] == "--installer-class") installerClass = args[i + 1];
  }
  if (out.empty() || (!java.empty() && !standIn.empty())) {
    std::fprintf(stderr, "usage: fake-world --out FILE [--game-jar JAR] [--java JAVA --installer-class CLASS | --stand-in EXE]\n");
    return 2;
  }
  fakes::WorldOptions options;
  if (!java.empty()) {
    options.runtime = {{"bin/java", "#!/bin/sh\nexec '" + java + "' \"$@\"\n"}};
    options.installerClass = slurp(installerClass);
  } else if (!standIn.empty()) {
    const std::string exe = slurp(standIn);
    // The stand-in looks for its home's lib\jvm.cfg, as Java does.
    options.runtime = {{"bin/java.exe", exe}, {"bin/javaw.exe", exe}, {"lib/jvm.cfg", "-server KNOWN\n"}};
  }
  if (!gameJar.empty()) options.gameJar = slurp(gameJar);
  static fakes::FakeWorld world(std::move(options));

  world.pack.route("/control/publish", [](const fakes::FakeRequest& req) {
    world.publishLauncher(query(req, "version"), query(req, "url"), query(req, "sha1"));
    return fakes::FakeReply::ok("ok\n");
  });
  world.pack.route("/control/launcher", [](const fakes::FakeRequest& req) {
    world.serveLauncher(req.body);
    return fakes::FakeReply::ok("ok\n");
  });
  world.pack.route("/control/hub", [](const fakes::FakeRequest& req) {
    world.setHubReply(fakes::FakeReply::code(std::stoi(query(req, "status")), query(req, "body")));
    return fakes::FakeReply::ok("ok\n");
  });
  world.pack.route("/control/game-args", [](const fakes::FakeRequest& req) {
    std::vector<std::string> list;
    std::stringstream s(query(req, "args"));
    for (std::string a; std::getline(s, a, ',');) list.push_back(a);
    world.setGameArgs(list);
    return fakes::FakeReply::ok("ok\n");
  });

  // A signed pack is signed by the script (the Windows build of this program
  // has no signing of its own): it serves exactly the bytes it is given.
  world.pack.route("/control/manifest", [](const fakes::FakeRequest& req) {
    world.breakManifest(req.body);
    return fakes::FakeReply::ok("ok\n");
  });
  world.pack.route("/control/manifest-sig", [](const fakes::FakeRequest& req) {
    world.pack.serveBody("/pack/manifest.json.sig", req.body);
    return fakes::FakeReply::ok("ok\n");
  });

  world.pack.route("/control/slow", [](const fakes::FakeRequest& req) {
    const std::chrono::milliseconds d(std::stoi(query(req, "ms")));
    for (fakes::FakeServer* s : {&world.pack, &world.other, &world.mojang.server}) s->setReplyDelay(d);
    return fakes::FakeReply::ok("ok\n");
  });

  world.pack.route("/control/trickle", [](const fakes::FakeRequest& req) {
    world.trickleManifest(std::chrono::milliseconds(std::stoi(query(req, "ms"))));
    return fakes::FakeReply::ok("ok\n");
  });

  const Endpoints e = world.endpoints();
  std::ofstream f(u8path(out + ".part"), std::ios::binary | std::ios::trunc);
  f << "WORLD_MANIFEST='" << world.manifestURL() << "'\n"
    << "WORLD_CONTROL='" << world.pack.url("") << "'\n"
    << "WORLD_LAUNCHER_URL='" << world.launcherURL() << "'\n"
    << "export TELVO_WORLD_ADOPTIUM='" << e.adoptium << "'\n"
    << "export TELVO_WORLD_MOJANG_META='" << e.mojangMeta << "'\n"
    << "export TELVO_WORLD_MOJANG_RESOURCES='" << e.mojangResources << "'\n"
    << "export TELVO_WORLD_MAVEN='" << e.neoforgedMaven << "'\n";
  f.close();
  std::error_code ec;
  std::filesystem::rename(u8path(out + ".part"), u8path(out), ec);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
