// SPDX-License-Identifier: MIT
// telvo-pack mirror: digests beside a Maven mirror's artifacts, and the
// launcher's NeoForge step taking its installer from such a mirror while the
// official repository cannot be reached.
#include "mirror.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/zip_writer.hpp"
#include "install/neoforge.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"
#include "serve_folder.hpp"
#include "support/sandbox.hpp"

namespace telvo::packtool {
namespace {

namespace fs = std::filesystem;
using support::readFile;
using support::writeFile;

TEST(Mirror, WritesMissingDigestsAndChecksPresentOnes) {
  support::Sandbox box{"mirror"};
  const fs::path maven = box / "maven";
  writeFile(maven / "a/1.0/a-1.0.jar", "artifact a");
  writeFile(maven / "a/1.0/a-1.0.pom", "<project/>");
  // Present digests in the forms repositories write: bare, capitals, with a name.
  writeFile(maven / "b/1.0/b-1.0.jar", "artifact b");
  writeFile(maven / "b/1.0/b-1.0.jar.sha1", crypto::sha1Hex("artifact b") + "\n");
  writeFile(maven / "c/1.0/c-1.0.jar", "artifact c");
  std::string upper = crypto::sha1Hex("artifact c");
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  writeFile(maven / "c/1.0/c-1.0.jar.sha1", upper + "  c-1.0.jar\n");
  // Digest and signature files are no artifacts of their own.
  writeFile(maven / "c/1.0/c-1.0.jar.md5", "whatever");
  writeFile(maven / "c/1.0/c-1.0.jar.asc", "signature");

  auto r = mirrorMaven(maven);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->written, 2u);
  EXPECT_EQ(r->checked, 2u);
  EXPECT_EQ(readFile(maven / "a/1.0/a-1.0.jar.sha1"), crypto::sha1Hex("artifact a"));
  EXPECT_EQ(readFile(maven / "a/1.0/a-1.0.pom.sha1"), crypto::sha1Hex("<project/>"));
  EXPECT_FALSE(fs::exists(maven / "c/1.0/c-1.0.jar.md5.sha1"));

  // Copied in under a tight umask, the mirror is made readable by the web
  // server (another user): every folder listable, every file readable.
  fs::permissions(maven / "b", fs::perms(0750));
  fs::permissions(maven / "b/1.0/b-1.0.jar", fs::perms(0640));
  ASSERT_TRUE(mirrorMaven(maven));
  EXPECT_EQ(fs::status(maven / "b").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(maven / "b/1.0/b-1.0.jar").permissions(), fs::perms(0644));

  // Again: nothing to write, all confirmed.
  r = mirrorMaven(maven);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->written, 0u);
  EXPECT_EQ(r->checked, 4u);

  // An artifact replaced after its digest was written: named, and its digest
  // file left as the operator must see it; missing ones are still written.
  writeFile(maven / "a/1.0/a-1.0.jar", "another build");
  writeFile(maven / "d/1.0/d-1.0.jar", "artifact d");
  r = mirrorMaven(maven);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("a/1.0/a-1.0.jar.sha1 says \"" + crypto::sha1Hex("artifact a") +
                                   "\", but the file's SHA-1 is " + crypto::sha1Hex("another build")),
            std::string::npos)
      << r.error().message;
  EXPECT_EQ(readFile(maven / "a/1.0/a-1.0.jar.sha1"), crypto::sha1Hex("artifact a"));
  EXPECT_EQ(readFile(maven / "d/1.0/d-1.0.jar.sha1"), crypto::sha1Hex("artifact d"));

  // A link out of the mirror is refused like in a pack folder.
  fs::create_symlink(box.root(), maven / "up");
  r = mirrorMaven(maven);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("up: a symbolic link leading out"), std::string::npos) << r.error().message;
}

TEST(Mirror, WarnsWhereTheLauncherWouldFindNoInstaller) {
  support::Sandbox box{"mirror-layout"};
  const fs::path maven = box / "maven";
  const std::string jar = "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string neoforge;
    std::vector<std::string> warnings;  // a part of each, in order
  } cases[] = {
      {"installer in place", {jar}, "21.1.77", {}},
      {"installer in place, no version asked", {jar}, "", {}},
      {"another version only", {jar}, "21.1.80", {"holds no net/neoforged/neoforge/21.1.80/neoforge-21.1.80-installer.jar"}},
      {"libraries folder copied whole",
       {"libraries/" + jar, "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar"},
       "21.1.77",
       {"libraries/ holds a copied libraries folder", "holds no " + jar}},
      {"nothing of NeoForge, no version asked", {"org/ow2/asm/asm/9.7/asm-9.7.jar"}, "", {"holds no net/neoforged/neoforge/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(maven);
    for (const auto& f : c.files) writeFile(maven / f, "x");
    auto got = mirrorLayoutWarnings(maven, c.neoforge);
    ASSERT_EQ(got.size(), c.warnings.size()) << (got.empty() ? "" : got[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NE(got[i].find(c.warnings[i]), std::string::npos) << got[i];
  }
}

TEST(Mirror, NeoForgeInstallerComesFromTheMirrorWhenTheOfficialSideIsUnreachable) {
  const std::string v = "21.1.77";
  const std::string installerPath = "net/neoforged/neoforge/" + v + "/neoforge-" + v + "-installer.jar";
  const std::string libPath = "org/example/lib/1.0/lib-1.0.jar";
  support::Sandbox box{"mirror-neoforge"};
  const fs::path maven = box / "served/pack/maven";
  fakes::FakeServer server;
  serveFolder(server, "/pack/", box / "served/pack");
  const std::string official = "http://127.0.0.1:1";  // nothing listens there

  const json::Json library = {{"name", "org.example:lib:1.0"},
                              {"downloads",
                               {{"artifact",
                                 {{"path", libPath},
                                  {"url", official + "/releases/" + libPath},
                                  {"sha1", crypto::sha1Hex("the library")},
                                  {"size", 11}}}}}};
  fakes::ZipWriter z;
  z.add("install_profile.json", json::Json{{"libraries", {library}}}.dump());
  z.add("version.json", json::Json{{"id", "neoforge-" + v}, {"libraries", json::Json::array()}}.dump());
  const std::string jar = z.finish();
  writeFile(maven / u8path(installerPath), jar);
  writeFile(maven / u8path(libPath), "the library");

  const fs::path game = box / "game", data = box / "data";
  fs::create_directories(game);
  fs::create_directories(data / "cache");
  auto http = net::makeHttpClient();
  pack::Downloader downloader{*http, [](std::chrono::milliseconds) {}};
  Endpoints endpoints;
  endpoints.neoforgedMaven = official;
  const install::NeoForgeEnv env{downloader, endpoints, game, data, server.url("/pack")};
  pack::Manifest manifest;
  manifest.NeoForge = v;
  manifest.Minecraft = "1.21.1";
  Status status;
  const fs::path cached = data / "cache" / ("neoforge-" + v + "-installer.jar");

  // Without digests on the mirror the installer cannot be checked, so it is
  // not taken at all.
  auto id = install::ensureNeoForge(env, manifest, box / "no-java", status);
  ASSERT_FALSE(id);
  EXPECT_FALSE(fs::exists(cached));

  auto mirrored = mirrorMaven(maven);
  ASSERT_TRUE(mirrored) << mirrored.error().message;
  EXPECT_EQ(mirrored->written, 2u);

  // Now the installer and its library come from the mirror, checked; the
  // run itself fails only for want of Java.
  id = install::ensureNeoForge(env, manifest, box / "no-java", status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("Установщик NeoForge завершился с ошибкой")) << id.error().message;
  EXPECT_EQ(readFile(cached), jar);
  EXPECT_EQ(server.count("/pack/maven/" + installerPath + ".sha1"), 2);
  EXPECT_EQ(readFile(game / "libraries" / u8path(libPath)), "the library");

  // A mirror copy that is not what its digest says is never used.
  fs::remove(cached);
  writeFile(maven / u8path(installerPath), "tampered " + jar);
  id = install::ensureNeoForge(env, manifest, box / "no-java", status);
  ASSERT_FALSE(id);
  EXPECT_FALSE(fs::exists(cached));
}

}  // namespace
}  // namespace telvo::packtool
