// SPDX-License-Identifier: MIT
// telvo-pack build through its library: a manifest built from a sample
// folder is taken by the launcher's real pack synchronisation, rebuilds are
// byte-identical, and what the launcher would pass over or refuse is refused
// before anything is written.
#include "build.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "check.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "crypto/signature.hpp"
#include "crypto/signing.hpp"
#include "fakes/fake_server.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"
#include "pack/sync.hpp"
#include "platform/replace_file.hpp"
#include "serve_folder.hpp"
#include "support/authenticode.hpp"
#include "tree.hpp"
#include "support/env_guard.hpp"
#include "support/sandbox.hpp"

namespace telvo::packtool {
namespace {

namespace fs = std::filesystem;
using support::readFile;
using support::writeFile;

TEST(Glob, Table) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"config/defaults/**", "config/defaults/a.toml", true},
      {"config/defaults/**", "config/defaults/x/y/z.toml", true},
      {"config/defaults/**", "config/other.toml", false},
      {"**/*.toml", "a.toml", true},
      {"**/*.toml", "config/deep/a.toml", true},
      {"**/*.toml", "config/a.json", false},
      {"config/*", "config/a", true},
      {"config/*", "config/a/b", false},  // one name only
      {"mods/?.jar", "mods/б.jar", true},  // one character, not one byte
      {"mods/?.jar", "mods/ab.jar", false},
      {"*.txt", "options.txt", true},
      {"*mod*", "super-mod-1.jar", true},
      {"Config", "config", false},  // letter case counts, as on the operator's disk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " ~ " + c.path);
    EXPECT_EQ(globMatch(c.glob, c.path), c.match);
  }
}

// Unreadable content is named, whoever runs the tool (root reads past file
// modes, but not a folder's "content"), and the first failing file by order
// is reported whatever thread met it first.
TEST(HashFiles, DigestsInOrderAndTheUnreadableFileNamed) {
  support::Sandbox box{"hash"};
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(box / ("f" + std::to_string(i)));
    writeFile(files.back(), std::string(static_cast<size_t>(i) * 1000, static_cast<char>('a' + i % 26)));
  }
  auto digests = hashFiles(files);
  ASSERT_TRUE(digests) << digests.error().message;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ((*digests)[i].sha1, crypto::sha1Hex(readFile(files[i])));
    EXPECT_EQ((*digests)[i].size, i * 1000);
  }
  fs::create_directories(box / "a folder");
  fs::create_directories(box / "another");
  files.insert(files.begin() + 30, box / "another");
  files.insert(files.begin() + 10, box / "a folder");
  auto r = hashFiles(files);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(pathString(box / "a folder")), std::string::npos) << r.error().message;
}

// The operators' recommended layout: one served folder holding the manifest,
// the pack folder (files/), the archives and the Maven mirror.
class Build : public ::testing::Test {
 public:
  support::Sandbox box{"pack-build"};
  fs::path out = box / "served/pack";
  fs::path files = out / "files";
  fs::path description = box / "pack.json";
  fakes::FakeServer server;

  void SetUp() override {
    fs::create_directories(files);
    serveFolder(server, "/pack/", out);
  }
  void describe(const json::Json& extra = json::Json::object()) {
    json::Json d = {{"base_url", server.url("/pack/")},
                    {"pack_version", "2025.03-test"},
                    {"minecraft", "1.21.1"},
                    {"neoforge", "21.1.77"},
                    {"java_major", 21},
                    {"news_file", "news.txt"},
                    {"strict_dirs", {"mods"}},
                    {"modes",
                     {{{"glob", "config/defaults/**"}, {"mode", "once"}},
                      {{"glob", "config/tree"}, {"mode", "extract-missing"}}}}};
    d.update(extra);
    writeFile(description, d.dump());
  }
  // The description as written, less one key.
  void describeWithout(const std::string& key) {
    auto d = json::Json::parse(readFile(description));
    d.erase(key);
    writeFile(description, d.dump());
  }
  std::string manifestAddress() { return server.url("/pack/") + "manifest.json"; }
  // A launcher block naming TELVO.exe beside the description.
  void describeLauncher(const std::string& version = "1.5.2") {
    describe({{"launcher", {{"version", version}, {"file", "TELVO.exe"}}}});
  }
  // NeoForge's installer in the mirror beside the manifest, with the digest
  // file telvo-pack mirror writes.
  void mirrorInstaller(const std::string& bytes = "installer bytes") {
    const fs::path jar = out / "maven/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
    writeFile(jar, bytes);
    writeFile(fs::path(jar) += ".sha1", crypto::sha1Hex(bytes) + "  neoforge-21.1.77-installer.jar\n");
  }
  void sample() {
    writeFile(files / "mods/a.jar", "mod a");
    writeFile(files / u8path("mods/Б мод#1.jar"), "mod b");
    writeFile(files / "config/defaults/client.toml", "volume = 1");
    writeFile(files / "config/tree/sub/y.txt", "tree y");
    writeFile(files / "config/tree/z.txt", "tree z");
    writeFile(files / "resourcepacks/sample.zip", "PK not really");
    writeFile(box / "news.txt", "Новости\nВторая строка.\n");
    mirrorInstaller();
    describe();
  }
};

TEST_F(Build, ManifestIsTakenByTheRealSyncAndRebuildsAreIdentical) {
  sample();
  auto built = buildPack(files, description, out);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->files, 4u);
  EXPECT_EQ(built->archives, 1u);

  pack::Manifest m;
  json::Reader r;
  pack::decode(json::Json::parse(readFile(out / "manifest.json")), m, r);
  ASSERT_FALSE(r.error());
  EXPECT_EQ(m.PackVersion, "2025.03-test");
  EXPECT_EQ(m.News, "Новости\nВторая строка.");
  EXPECT_EQ(m.JavaMajor, 21);
  EXPECT_EQ(m.StrictDirs, std::vector<std::string>{"mods"});

  // The launcher's own synchronisation into an empty game folder, with a
  // stale mod that the strict folder must lose.
  Paths paths{box / "data", box / "data/game", box / "data/cache"};
  fs::create_directories(paths.cache);
  writeFile(paths.game / "mods/stale.jar", "old");
  auto client = net::makeHttpClient();
  pack::Downloader dl{*client, [](std::chrono::milliseconds) {}};
  Status status;
  auto synced = pack::syncPack(dl, paths, m, status, false);
  ASSERT_TRUE(synced) << synced.error().message;
  const std::set<std::string> want = {"config/defaults/client.toml", "config/tree/sub/y.txt", "config/tree/z.txt",
                                      "mods/a.jar", "mods/Б мод#1.jar", "resourcepacks/sample.zip"};
  EXPECT_EQ(support::filesUnder(paths.game), want);
  for (const auto& rel : want) EXPECT_EQ(readFile(paths.game / u8path(rel)), readFile(files / u8path(rel))) << rel;

  // Same folder, new modification times: the same bytes, archive included.
  const std::string first = readFile(out / "manifest.json");
  const auto archives = support::filesUnder(out / "archives");
  for (const auto& rel : support::filesUnder(files))
    fs::last_write_time(files / u8path(rel), fs::file_time_type::clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(buildPack(files, description, out));
  EXPECT_EQ(readFile(out / "manifest.json"), first);
  EXPECT_EQ(support::filesUnder(out / "archives"), archives);
}

// A launcher build as far as the tools look into it: a PE32+ header, the
// address and key slots, the User-Agent constant that carries its version,
// and, when signed, a certificate table at its end as a signing tool
// appends it.
std::string fakeLauncher(const std::string& address, const std::string& version, const std::string& key = "",
                         bool authenticode = false, const std::string& nextKey = "") {
  std::string img(0x200, '\0');
  img.replace(0, 2, "MZ");
  img[0x3c] = '\x80';
  img.replace(0x80, 4, std::string("PE\0\0", 4));
  img[0x98] = '\x0b';
  img[0x99] = '\x02';
  img[0x104] = 16;  // data directories
  std::string slot = std::string(pack::kSlotMarker) + address;
  slot.resize(pack::kSlotSize, '#');
  std::string keySlot = std::string(pack::kKeySlotMarker) + key;
  keySlot.resize(pack::kKeySlotSize, '#');
  std::string nextKeySlot = std::string(pack::kNextKeySlotMarker) + nextKey;
  nextKeySlot.resize(pack::kNextKeySlotSize, '#');
  img += slot + std::string(16, '\0') + keySlot + std::string(16, '\0') + nextKeySlot + std::string(16, '\0') +
         "TELVO-Launcher/" + version + '\0' + "tail";
  return authenticode ? support::withAuthenticode(img) : img;
}

TEST_F(Build, LauncherBlockAndLinksInsideThePack) {
  sample();
  const std::string exe = fakeLauncher(manifestAddress(), "1.5.2");
  writeFile(box / "TELVO.exe", exe);
  fs::create_symlink("a.jar", files / "mods/same.jar");  // a link that stays inside is read through
  describe({{"launcher", {{"version", "1.5.2"}, {"file", "TELVO.exe"}}},
            {"files_url", "https://cdn.example/pack-files"}});
  ASSERT_TRUE(buildPack(files, description, out));
  auto doc = json::Json::parse(readFile(out / "manifest.json"));
  // Published by the build itself: under its content address, which the
  // manifest names, and under the stable name new players are given.
  const std::string sha = crypto::sha1Hex(exe);
  EXPECT_EQ(doc["launcher"]["sha1"], sha);
  EXPECT_EQ(doc["launcher"]["version"], "1.5.2");
  EXPECT_EQ(doc["launcher"]["url"], server.url("/pack/objects/" + sha.substr(0, 2) + "/" + sha));
  EXPECT_EQ(readFile(out / "objects" / sha.substr(0, 2) / sha), exe);
  EXPECT_EQ(readFile(out / "TELVO.exe"), exe);
  bool sawLink = false;
  for (const auto& f : doc["files"]) {
    if (f["path"] == "mods/same.jar") {
      sawLink = true;
      EXPECT_EQ(f["sha1"], crypto::sha1Hex("mod a"));
      EXPECT_EQ(f["url"], "https://cdn.example/pack-files/mods/same.jar");
    }
    if (f["path"] == "mods/Б мод#1.jar") {
      EXPECT_EQ(f["url"], "https://cdn.example/pack-files/mods/%D0%91%20%D0%BC%D0%BE%D0%B4%231.jar");
    }
  }
  EXPECT_TRUE(sawLink);
}

TEST_F(Build, SignedManifestIsIdenticalOnRerunsAndTheLauncherAcceptsIt) {
  sample();
  // The NeoForge installer in the mirror: its digest goes into the manifest.
  const fs::path jar = out / "maven/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
  mirrorInstaller("installer bytes");

  const fs::path keyFile = box / "pack.key";
  auto publicKey = writeNewKey(keyFile);
  ASSERT_TRUE(publicKey) << publicKey.error().message;
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string pem = readFile(keyFile);
  // An existing key is never overwritten.
  auto rerun = writeNewKey(keyFile);
  ASSERT_FALSE(rerun);
  EXPECT_NE(rerun.error().message.find("already exists"), std::string::npos);
  EXPECT_EQ(readFile(keyFile), pem);
  EXPECT_EQ(*publicKeyOfFile(keyFile), *publicKey);
  EXPECT_FALSE(publicKeyOfFile(box / "news.txt"));
  // With a public key file: both written, and when either exists neither
  // is (the guide's key block run twice leaves the pair as it was).
  auto pair = writeNewKey(box / "next.key", box / "next.pub");
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(readFile(box / "next.pub"), *pair + "\n");
  EXPECT_EQ(*publicKeyOfFile(box / "next.key"), *pair);
  EXPECT_EQ(fs::status(box / "next.pub").permissions() & fs::perms::all, fs::perms(0644));
  auto twice = writeNewKey(box / "other.key", box / "next.pub");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("next.pub already exists"), std::string::npos) << twice.error().message;
  EXPECT_FALSE(fs::exists(box / "other.key"));
  EXPECT_EQ(readFile(box / "next.pub"), *pair + "\n");

  support::EnvGuard env;
  env.set("SOURCE_DATE_EPOCH", "1750000000");
  auto when = signingTime();
  ASSERT_TRUE(when);
  EXPECT_EQ(*when, 1750000000);
  auto built = buildPack(files, description, out, BuildOptions{.signing = Signing{pem, *when}});
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->publicKey, *publicKey);
  const std::string first = readFile(out / "manifest.json"), firstSig = readFile(out / "manifest.json.sig");
  // The same input and time give the same bytes in another folder; the
  // served folder takes only a later time (see SigningTimeMustBeLater).
  const fs::path again = box / "again/pack";
  fs::create_directories(again);
  fs::copy(out / "maven", again / "maven", fs::copy_options::recursive);
  ASSERT_TRUE(buildPack(files, description, again, BuildOptions{.signing = Signing{pem, *signingTime()}}));
  EXPECT_EQ(readFile(again / "manifest.json"), first);

  auto key = crypto::parsePublicKey(*publicKey);
  ASSERT_TRUE(key);
  for (const std::string& sig : {firstSig, readFile(again / "manifest.json.sig")})
    EXPECT_TRUE(crypto::verifySignature(*key, first, sig));
  auto doc = json::Json::parse(first);
  EXPECT_EQ(doc["signed_at"], 1750000000);
  EXPECT_EQ(doc["neoforge_installer_sha1"], crypto::sha1Hex("installer bytes"));

  // The launcher's own fetch with that key takes it.
  auto client = net::makeHttpClient();
  auto m = pack::fetchManifestFrom(*client, server.url("/pack/manifest.json"), pack::buildTrust(box / "data", *publicKey));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE((*m)->Signed);
  EXPECT_EQ((*m)->SignedAt, 1750000000);
  EXPECT_EQ((*m)->NeoForgeInstallerSHA1, crypto::sha1Hex("installer bytes"));

  // A mirror digest that disagrees with its installer stops the build.
  writeFile(fs::path(jar) += ".sha1", std::string(40, '0'));
  auto bad = buildPack(files, description, out, BuildOptions{.signing = Signing{pem, *when}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("run telvo-pack mirror again"), std::string::npos) << bad.error().message;
  EXPECT_EQ(readFile(out / "manifest.json"), first);

  for (const std::string epoch : {"soon", "-5", "12x", ""}) {
    SCOPED_TRACE(epoch);
    env.set("SOURCE_DATE_EPOCH", epoch.empty() ? " " : epoch);
    EXPECT_FALSE(signingTime());
  }
  EXPECT_FALSE(buildPack(files, description, out, BuildOptions{.signing = Signing{"not a key", 1}}));
}

// The build a signed pack announces must trust its key (alone, or beside a
// second one while the pack moves to a new key) and carry an Authenticode
// signature; an unsigned pack's build must trust no key. Each refusal names
// what to do and leaves the served manifest as it was.
TEST_F(Build, LauncherBuildMustMatchThePackSigning) {
  sample();
  const fs::path keyFile = box / "pack.key";
  auto publicKey = writeNewKey(keyFile);
  ASSERT_TRUE(publicKey) << publicKey.error().message;
  const std::string pem = readFile(keyFile);
  const std::string otherKey = crypto::generateSigningKey()->publicText;
  struct Case {
    const char* name;
    std::string key;  // in the build's key slot
    bool authenticode;
    bool signedPack;
    bool allowUnsigned;
    std::string error;  // a part of the message; empty: accepted
    std::string nextKey = "";  // in the build's second key slot
  };
  const std::string thirdKey = crypto::generateSigningKey()->publicText;
  const std::vector<Case> cases = {
      {"signed pack, its key, signed build", *publicKey, true, true, false, ""},
      {"signed pack, its key and the next", *publicKey, true, true, false, "", otherKey},
      {"signed pack, its key as the next", otherKey, true, true, false, "", *publicKey},
      {"signed pack, build with two other keys", otherKey, true, true, false,
       "trusts the keys " + otherKey + " and " + thirdKey + ", but the manifest is signed by " + *publicKey,
       thirdKey},
      {"unsigned pack, no key, unsigned build", "", false, false, false, ""},
      {"signed pack, unsigned build allowed", *publicKey, false, true, true, ""},
      {"signed pack, unsigned build", *publicKey, false, true, false,
       "carries no Authenticode signature: sign it with osslsigncode after patching, or give "
       "--allow-unsigned-launcher"},
      {"signed pack, build without a key", "", true, true, false,
       "holds no pack key, but the manifest is signed by " + *publicKey},
      {"signed pack, build with another key", otherKey, true, true, false,
       "trusts the key " + otherKey + ", but the manifest is signed by " + *publicKey},
      {"unsigned pack, build with a key", *publicKey, true, false, false,
       "takes only manifests signed by " + *publicKey + ", but this pack is built without --key"},
      {"unsigned pack, build with a second key only", "", true, false, false,
       "takes only manifests signed by " + *publicKey + ", but this pack is built without --key", *publicKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(out / "manifest.json", "the last good manifest");
    fs::remove(out / "manifest.json.sig");
    writeFile(box / "TELVO.exe", fakeLauncher(manifestAddress(), "1.5.2", c.key, c.authenticode, c.nextKey));
    describeLauncher();
    BuildOptions options;
    options.allowUnsignedLauncher = c.allowUnsigned;
    if (c.signedPack) options.signing = Signing{pem, 1750000000};
    auto r = buildPack(files, description, out, options);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << "accepted";
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("TELVO.exe"), std::string::npos) << r.error().message;
    EXPECT_EQ(readFile(out / "manifest.json"), "the last good manifest");
  }
}

TEST_F(Build, RefusalsNameTheFileOrKeyAndWriteNothing) {
  struct Case {
    std::string name;
    std::function<void(Build&)> setup;
    std::string error;  // a part of the message
    bool needsNonRoot = false;
  };
  const std::vector<Case> cases = {
      {"unknown key", [](Build& t) { t.describe({{"strict_dir", {"mods"}}}); }, "unknown key \"strict_dir\""},
      {"unknown nested key", [](Build& t) { t.describe({{"launcher", {{"sha256", "x"}}}}); },
       "unknown key \"launcher.sha256\""},
      {"wrong type", [](Build& t) { t.describe({{"java_major", "21"}}); }, "\"java_major\" must be"},
      {"wrong type in a list", [](Build& t) { t.describe({{"lite_skip", {"oculus", 3}}}); },
       "\"lite_skip[1]\" must be a string"},
      {"unknown mode", [](Build& t) { t.describe({{"modes", {{{"glob", "x"}, {"mode", "sometimes"}}}}}); },
       "\"modes[0].mode\" must be"},
      {"no base address", [](Build& t) { writeFile(t.description, R"({"minecraft": "1.21.1"})"); },
       "\"base_url\" is missing"},
      {"not JSON", [](Build& t) { writeFile(t.description, "{"); }, "not valid JSON"},
      {"key given twice",
       [](Build& t) {
         writeFile(t.description, R"({"base_url": "http://a/", "strict_dirs": ["mods"], "strict_dirs": []})");
       },
       "pack.json: the key \"strict_dirs\" is given twice"},
      {"nested key given twice",
       [](Build& t) { writeFile(t.description, R"({"launcher": {"version": "1.5.2", "version": "1.5.3"}})"); },
       "the key \"launcher.version\" is given twice"},
      {"key given twice in a rule",
       [](Build& t) { writeFile(t.description, R"({"modes": [{"glob": "a", "mode": "once", "glob": "b"}]})"); },
       "the key \"modes[].glob\" is given twice"},
      {"strict folder climbing out", [](Build& t) { t.describe({{"strict_dirs", {"../saves"}}}); },
       "strict_dirs \"../saves\""},
      {"strict folder absolute", [](Build& t) { t.describe({{"strict_dirs", {"/etc"}}}); }, "absolute"},
      {"strict folder with a drive", [](Build& t) { t.describe({{"strict_dirs", {"C:/mods"}}}); },
       "strict_dirs \"C:/mods\""},
      {"strict folder is the game folder", [](Build& t) { t.describe({{"strict_dirs", {"."}}}); },
       "names the game folder itself"},
      {"dots inside a name", [](Build& t) { writeFile(t.files / "mods/two..dots.jar", "x"); },
       "mods/two..dots.jar: \"..\""},
      {"case twins", [](Build& t) { writeFile(t.files / "mods/A.jar", "x"); }, "mods/A.jar and mods/a.jar differ"},
      {"Cyrillic case twins",
       [](Build& t) {
         writeFile(t.files / u8path("config/Мод.toml"), "1");
         writeFile(t.files / u8path("config/мод.toml"), "2");
       },
       "differ only in letter case"},
      {"case twins inside an archive folder",
       [](Build& t) { writeFile(t.files / "config/tree/Z.TXT", "x"); }, "config/tree/Z.TXT and config/tree/z.txt"},
      {"link leading out",
       [](Build& t) { fs::create_symlink(t.box / "news.txt", t.files / "config/news.txt"); },
       "config/news.txt: a symbolic link leading out"},
      {"folder link leading out",
       [](Build& t) { fs::create_symlink(t.box.root(), t.files / "config/up"); }, "config/up: a symbolic link leading out"},
      {"broken link", [](Build& t) { fs::create_symlink("nowhere", t.files / "mods/gone.jar"); },
       "mods/gone.jar: a broken symbolic link"},
      {"link loop", [](Build& t) { fs::create_symlink("..", t.files / "config/loop"); }, "config/loop: a symbolic link that loops"},
      {"name not UTF-8", [](Build& t) { writeFile(t.files / "mods/bad\xff.jar", "x"); },
       "mods/bad\\xFF.jar: the name is not valid UTF-8"},
      {"name Windows refuses", [](Build& t) { writeFile(t.files / "mods/a:b.jar", "x"); }, "mods/a:b.jar"},
      {"device name", [](Build& t) { writeFile(t.files / "config/CON.txt", "x"); }, "config/CON.txt"},
      {"backslash in a name", [](Build& t) { writeFile(t.files / "mods/a\\b.jar", "x"); }, "a backslash"},
      {"news not UTF-8", [](Build& t) { writeFile(t.box / "news.txt", "\xff\xfe"); }, "news_file news.txt is not UTF-8"},
      {"news file missing", [](Build& t) { fs::remove(t.box / "news.txt"); }, "pack.json: news_file: open"},
      {"no minecraft", [](Build& t) { t.describeWithout("minecraft"); }, "\"minecraft\" is missing"},
      {"no neoforge", [](Build& t) { t.describeWithout("neoforge"); }, "\"neoforge\" is missing"},
      {"no java_major", [](Build& t) { t.describeWithout("java_major"); }, "\"java_major\" is missing"},
      {"strict folder emptied",
       [](Build& t) { fs::remove_all(t.files / "mods"); },
       "strict folder \"mods\" has no file in the pack folder, so every player's mods/ would be emptied"},
      {"strict folder holding only a like-named neighbour",
       [](Build& t) {
         fs::remove_all(t.files / "mods");
         writeFile(t.files / "mods-old/a.jar", "x");
       },
       "strict folder \"mods\""},
      {"file rule matching nothing",
       [](Build& t) { t.describe({{"modes", {{{"glob", "config/defualts/**"}, {"mode", "once"}}}}}); },
       "modes[0] \"config/defualts/**\" matches no file"},
      {"archive rule naming a file",
       [](Build& t) { t.describe({{"modes", {{{"glob", "mods/a.jar"}, {"mode", "extract-missing"}}}}}); },
       "modes[0] \"mods/a.jar\" matches no folder"},
      {"launcher without a build",
       [](Build& t) { t.describe({{"launcher", {{"version", "1.5.2"}, {"url", "http://x/TELVO.exe"}}}}); },
       "\"launcher\" needs \"file\""},
      {"launcher digest malformed",
       [](Build& t) {
         t.describe({{"launcher", {{"version", "1.5.2"}, {"url", "http://x/TELVO.exe"}, {"sha1", "abc"}}}});
       },
       "\"launcher.sha1\" must be 40 hexadecimal digits"},
      {"launcher version not dotted numbers", [](Build& t) { t.describeLauncher("v1.5"); },
       "\"launcher.version\" must be dotted numbers"},
      {"launcher build missing", [](Build& t) { t.describeLauncher(); }, "launcher.file: cannot read"},
      {"launcher build not patched",
       [](Build& t) {
         writeFile(t.box / "TELVO.exe", fakeLauncher("http://127.0.0.1:8100/pack/manifest.json", "1.5.2"));
         t.describeLauncher();
       },
       "reads its manifest from \"http://127.0.0.1:8100/pack/manifest.json\", not from this pack's"},
      {"launcher build of another version",
       [](Build& t) {
         writeFile(t.box / "TELVO.exe", fakeLauncher(t.manifestAddress(), "1.5.1"));
         t.describeLauncher();
       },
       "TELVO.exe is version 1.5.1, but \"launcher.version\" says 1.5.2"},
      {"launcher file that is no TELVO build",
       [](Build& t) {
         writeFile(t.box / "TELVO.exe", "MZ something else");
         t.describeLauncher();
       },
       "no slot @@TELVO_MANIFEST_URL@@ found"},
      {"output inside the pack folder",
       [](Build& t) { t.out = t.files / "out"; }, "lies inside the pack folder"},
      {"unreadable file",
       [](Build& t) { fs::permissions(t.files / "mods/a.jar", fs::perms::none); }, "mods/a.jar", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root reads whatever the mode says
    out = box / "served/pack";
    fs::remove_all(out);
    fs::create_directories(files);
    sample();
    writeFile(out / "manifest.json", "the last good manifest");
    c.setup(*this);
    auto r = buildPack(files, description, out);
    ASSERT_FALSE(r) << "accepted";
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(readFile(box / "served/pack/manifest.json"), "the last good manifest");
    EXPECT_FALSE(fs::exists(box / "served/pack/archives"));
  }
}

// A player's sync that has fetched the manifest and is downloading while the
// operator publishes the next version. With objects it finishes on the
// version it started with; with the folder layout the same timing meets
// files that changed under their name (why objects are the guide's layout).
TEST_F(Build, PublishingDuringASyncGivesOneConsistentVersion) {
  for (bool objects : {true, false}) {
    SCOPED_TRACE(objects ? "objects" : "folder layout");
    fs::remove_all(box / "data");
    fs::remove_all(out);
    fs::create_directories(files);
    sample();
    const BuildOptions options{.objects = objects};
    ASSERT_TRUE(buildPack(files, description, out, options));
    auto manifestOnDisk = [&] {
      pack::Manifest m;
      json::Reader r;
      pack::decode(json::Json::parse(readFile(out / "manifest.json")), m, r);
      EXPECT_FALSE(r.error());
      return m;
    };
    const pack::Manifest first = manifestOnDisk();

    // Every file request waits until the next version is published.
    std::promise<void> reached, published;
    std::shared_future<void> go = published.get_future().share();
    std::once_flag once;
    server.reset();
    server.route("/pack/", [&, go](const fakes::FakeRequest& req) {
      std::call_once(once, [&] { reached.set_value(); });
      go.wait();
      const fs::path p = out / u8path(percentDecoded(req.path.substr(6)));
      return fs::is_regular_file(p) ? fakes::FakeReply::ok(readFile(p)) : fakes::FakeReply::code(404);
    });

    Paths paths{box / "data", box / "data/game", box / "data/cache"};
    fs::create_directories(paths.cache);
    auto client = net::makeHttpClient();
    pack::Downloader dl{*client, [](std::chrono::milliseconds) {}};
    Status status;
    Result<void> synced;
    std::thread player([&] { synced = pack::syncPack(dl, paths, first, status, false); });
    reached.get_future().wait();
    writeFile(files / "mods/a.jar", "mod a, next version");
    writeFile(files / "resourcepacks/sample.zip", "PK next version");
    fs::remove(files / u8path("mods/Б мод#1.jar"));
    describe({{"pack_version", "2025.04-test"}});
    ASSERT_TRUE(buildPack(files, description, out, options));
    published.set_value();
    player.join();

    if (!objects) {
      // Files changed or went under their names: the sync fails on one of
      // them (which one the workers meet last decides the message), and
      // nothing of a mixed version counts as installed.
      ASSERT_FALSE(synced);
      const std::string& why = synced.error().message;
      EXPECT_TRUE(why.find("неверная контрольная сумма") != std::string::npos ||
                  why.find("HTTP 404") != std::string::npos)
          << why;
      continue;
    }
    ASSERT_TRUE(synced) << synced.error().message;
    for (const auto& f : first.Files) {
      if (f.Mode == "extract-missing") continue;
      EXPECT_EQ(crypto::sha1Hex(readFile(paths.game / u8path(f.Path))), f.SHA1) << f.Path;
    }
    EXPECT_EQ(readFile(paths.game / "mods/a.jar"), "mod a");

    // The next play takes the new version whole.
    const pack::Manifest second = manifestOnDisk();
    EXPECT_EQ(second.PackVersion, "2025.04-test");
    auto next = pack::syncPack(dl, paths, second, status, false);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(readFile(paths.game / "mods/a.jar"), "mod a, next version");
    EXPECT_FALSE(fs::exists(paths.game / u8path("mods/Б мод#1.jar")));
  }
}

TEST_F(Build, ObjectsLayoutListsObjectsAndKeepsOldOnes) {
  sample();
  const BuildOptions options{.objects = true};
  auto built = buildPack(files, description, out, options);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->newObjects, 4u);
  auto doc = json::Json::parse(readFile(out / "manifest.json"));
  for (const auto& f : doc["files"]) {
    const std::string sha = f["sha1"];
    if (f.contains("mode") && f["mode"] == "extract-missing") {
      EXPECT_EQ(f["url"], server.url("/pack/archives/" + sha + ".zip"));
      continue;
    }
    EXPECT_EQ(f["url"], server.url("/pack/objects/" + sha.substr(0, 2) + "/" + sha)) << f["path"];
    EXPECT_EQ(crypto::sha1Hex(readFile(out / "objects" / sha.substr(0, 2) / sha)), sha);
  }
  // Unchanged files are not copied again; a changed one adds an object and
  // the old one stays for players still on the previous manifest.
  const std::string oldSha = crypto::sha1Hex("mod a");
  writeFile(files / "mods/a.jar", "mod a, next version");
  built = buildPack(files, description, out, options);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->newObjects, 1u);
  EXPECT_TRUE(fs::exists(out / "objects" / oldSha.substr(0, 2) / oldSha));
  EXPECT_TRUE(support::filesUnder(out / "objects").size() == 5u);
  for (const auto& rel : support::filesUnder(out / "objects")) EXPECT_FALSE(rel.ends_with(".part")) << rel;

  describe({{"files_url", "https://cdn.example/pack-files/"}});
  auto refused = buildPack(files, description, out, options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("\"files_url\" is for the folder layout"), std::string::npos);
}

TEST_F(Build, EmptyStrictFolderOnlyWhenAskedFor) {
  sample();
  fs::remove_all(files / "mods");
  ASSERT_FALSE(buildPack(files, description, out));
  auto built = buildPack(files, description, out, BuildOptions{.allowEmptyStrict = true});
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(json::Json::parse(readFile(out / "manifest.json"))["strict_dirs"], json::Json({"mods"}));
}


// Every file under the output folder with its digest: what players can fetch.
std::map<std::string, std::string> servedTree(const fs::path& out) {
  std::map<std::string, std::string> tree;
  for (const auto& rel : support::filesUnder(out)) tree[rel] = crypto::sha1Hex(readFile(out / u8path(rel)));
  return tree;
}

// A signed pack with objects and a launcher build, published once at
// kServedAt: the state every publishing case starts from.
class Publish : public Build {
 public:
  static constexpr std::int64_t kServedAt = 1800000000;
  std::string pem, publicKey;

  void SetUp() override {
    Build::SetUp();
    const fs::path keyFile = box / "pack.key";
    auto pub = writeNewKey(keyFile);
    ASSERT_TRUE(pub) << pub.error().message;
    publicKey = *pub;
    pem = readFile(keyFile);
  }
  BuildOptions signedAt(std::optional<std::int64_t> when, std::int64_t clock = kServedAt + 100) {
    BuildOptions o{.objects = true, .signing = Signing{pem, when}};
    o.clock = [clock] { return clock; };
    return o;
  }
  void publishOnce() {
    fs::remove_all(out);
    fs::create_directories(files);
    sample();
    writeFile(box / "TELVO.exe", fakeLauncher(manifestAddress(), "1.5.2", publicKey, true));
    describeLauncher();
    auto r = buildPack(files, description, out, signedAt(kServedAt));
    ASSERT_TRUE(r) << r.error().message;
  }
  void verifyServed() {
    auto key = crypto::parsePublicKey(publicKey);
    ASSERT_TRUE(key);
    EXPECT_TRUE(crypto::verifySignature(*key, readFile(out / "manifest.json"), readFile(out / "manifest.json.sig")));
  }
};

// Players refuse a manifest signed before the newest one they took, and one
// signed far ahead would make them refuse every later one: the build takes
// only a signing time later than the served manifest's and at most a day
// ahead of the clock. The clock's own time waits out the second the last
// build was signed in.
TEST_F(Publish, SigningTimeMustBeLaterAndNotFarAhead) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> given;  // after kServedAt; none: the clock's
    std::int64_t clock;                 // after kServedAt
    bool ticking;                       // the clock moves on at each reading
    std::string error;                  // a part of it; empty: published
    std::int64_t signedAt = 0;          // after kServedAt
  };
  const std::vector<Case> cases = {
      {"the served time again", 0, 100, false, "is not later than that of the served"},
      {"an earlier time", -1, 100, false, "is not later than that of the served"},
      {"a later time", 1, 100, false, "", 1},
      {"a day ahead of the clock", 100 + 86400, 100, false, "", 100 + 86400},
      {"more than a day ahead of the clock", 100 + 86401, 100, false, "more than a day ahead of this machine's clock"},
      {"the clock, later", std::nullopt, 5, false, "", 5},
      {"the clock, within the served second", std::nullopt, 0, true, "", 1},
      {"the clock, behind the served time", std::nullopt, -100, false, "later than this machine's clock says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publishOnce();
    writeFile(files / "mods/a.jar", "mod a, next version");
    const auto before = servedTree(out);
    std::int64_t now = kServedAt + c.clock;
    BuildOptions options = signedAt(c.given ? std::optional(kServedAt + *c.given) : std::nullopt);
    options.clock = [&now, &c] { return c.ticking ? now++ : now; };
    auto r = buildPack(files, description, out, options);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << "published";
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
      EXPECT_EQ(servedTree(out), before);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->signedAt, kServedAt + c.signedAt);
    EXPECT_EQ(json::Json::parse(readFile(out / "manifest.json"))["signed_at"], kServedAt + c.signedAt);
    verifyServed();
  }
}

// Whatever the check that fails, everything a player can fetch stays as it
// was, and the message names the file and the fix.
TEST_F(Publish, RefusalsLeaveTheServedTreeAsItWas) {
  auto launcher = [](Publish& t, const std::string& address, const std::string& key, bool authenticode) {
    writeFile(t.box / "TELVO.exe", fakeLauncher(address, "1.5.3", key, authenticode));
  };
  struct Case {
    const char* name;
    std::function<void(Publish&, BuildOptions&)> setup;
    std::string error;  // a part of it
  };
  const std::vector<Case> cases = {
      {"a launcher patched for another address",
       [&](Publish& t, BuildOptions&) { launcher(t, "http://other.example/pack/manifest.json", t.publicKey, true); },
       "reads its manifest from \"http://other.example/pack/manifest.json\", not from this pack's"},
      {"a signed launcher to be patched names the unsigned build",
       [&](Publish& t, BuildOptions&) { launcher(t, "http://other.example/pack/manifest.json", t.publicKey, true); },
       "patch the unsigned build it was signed from, not this signed copy: telvo-patch <unsigned TELVO.exe>"},
      {"an unsigned build for a keyed pack",
       [&](Publish& t, BuildOptions&) { launcher(t, t.manifestAddress(), t.publicKey, false); },
       "carries no Authenticode signature"},
      {"a build whose Authenticode digest is broken",
       [&](Publish& t, BuildOptions&) {
         std::string exe = fakeLauncher(t.manifestAddress(), "1.5.3", t.publicKey, true);
         exe[exe.find("tail")] = 'T';
         writeFile(t.box / "TELVO.exe", exe);
       },
       "the Authenticode signature is broken (the file changed after it was signed"},
      {"a broken signature even where unsigned builds are allowed",
       [&](Publish& t, BuildOptions& o) {
         std::string exe = fakeLauncher(t.manifestAddress(), "1.5.3", t.publicKey, true);
         exe[exe.find("tail")] = 'T';
         writeFile(t.box / "TELVO.exe", exe);
         o.allowUnsignedLauncher = true;
       },
       "the Authenticode signature is broken"},
      {"no installer in the mirror",
       [](Publish& t, BuildOptions&) { fs::remove_all(t.out / "maven"); },
       "holds no net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar: players whose provider blocks"},
      {"an installer without its digest file",
       [](Publish& t, BuildOptions&) {
         fs::remove(t.out / "maven/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar.sha1");
       },
       "has no digest file beside it: run telvo-pack mirror"},
      {"an unsigned build beside the signature",
       [](Publish& t, BuildOptions& o) {
         t.describe();
         o.signing = {};
       },
       "manifest.json.sig is served: this pack was signed"},
      {"a launcher address other than where it is published",
       [](Publish& t, BuildOptions&) {
         t.describe({{"launcher", {{"version", "1.5.2"}, {"file", "TELVO.exe"}, {"url", "http://x/TELV0.exe"}}}});
       },
       "\"launcher.url\" is http://x/TELV0.exe, but the build is published at"},
      {"a signing time earlier than the served one",
       [](Publish&, BuildOptions& o) { o.signing.signedAt = kServedAt - 60; }, "is not later than that of the served"},
      {"a signing time far ahead",
       [](Publish&, BuildOptions& o) { o.signing.signedAt = kServedAt + 100 + 3 * 86400; }, "more than a day ahead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publishOnce();
    // The next release: a changed mod and a new launcher build.
    writeFile(files / "mods/a.jar", "mod a, next version");
    writeFile(box / "TELVO.exe", fakeLauncher(manifestAddress(), "1.5.3", publicKey, true));
    describeLauncher("1.5.3");
    BuildOptions options = signedAt(kServedAt + 50);
    c.setup(*this, options);
    const auto before = servedTree(out);
    auto r = buildPack(files, description, out, options);
    ASSERT_FALSE(r) << "published";
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(servedTree(out), before);
  }
}

// What the new manifest names is in place before it, the signature just
// before it, and the build new players download only after it: a player
// reading at any moment gets a whole version (or, between signature and
// manifest, one refusal that the next press of Play clears).
TEST_F(Publish, WritesInAnOrderNoPlayerCatchesHalfDone) {
  publishOnce();
  const std::string oldManifest = readFile(out / "manifest.json"), oldLauncher = readFile(out / "TELVO.exe");
  writeFile(files / "mods/a.jar", "mod a, next version");
  const std::string next = fakeLauncher(manifestAddress(), "1.5.3", publicKey, true);
  writeFile(box / "TELVO.exe", next);
  describeLauncher("1.5.3");
  std::vector<std::string> renamed;
  platform::setReplaceHook([&](platform::ReplaceMoment moment, const fs::path& target) {
    if (moment != platform::ReplaceMoment::Renamed) return;
    const std::string name = target.filename().string();
    renamed.push_back(name);
    const std::string sha = crypto::sha1Hex(next), mod = crypto::sha1Hex("mod a, next version");
    if (name == "manifest.json.sig") {
      EXPECT_EQ(readFile(out / "manifest.json"), oldManifest);
    }
    if (name == "manifest.json") {
      EXPECT_EQ(readFile(out / "objects" / sha.substr(0, 2) / sha), next);
      EXPECT_TRUE(fs::exists(out / "objects" / mod.substr(0, 2) / mod));
      EXPECT_EQ(readFile(out / "TELVO.exe"), oldLauncher);
    }
  });
  auto r = buildPack(files, description, out, signedAt(kServedAt + 1));
  platform::setReplaceHook({});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_GE(renamed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(renamed.end() - 3, renamed.end()),
            (std::vector<std::string>{"manifest.json.sig", "manifest.json", "TELVO.exe"}));
  EXPECT_EQ(readFile(out / "TELVO.exe"), next);
  verifyServed();
}

// Two builds into one folder at once: the second waits until the first is
// done, so the signature served always belongs to the manifest beside it.
TEST_F(Publish, TwoPublishesAtOnceTakeTurns) {
  publishOnce();
  const fs::path other = box / "other.json";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    describe({{"pack_version", "a-" + std::to_string(round)}});
    fs::copy_file(description, other, fs::copy_options::overwrite_existing);
    describe({{"pack_version", "b-" + std::to_string(round)}});
    std::mutex mu;
    std::condition_variable cv;
    int waited = 0;
    std::int64_t now = kServedAt + 1000 + round * 10;
    BuildOptions options = signedAt(std::nullopt);
    options.lockWait = [&] {
      std::lock_guard lk(mu);
      ++waited;
      cv.notify_all();
    };
    // The clock is read with the folder held: the holder reads it only once
    // the other build waits for the folder, so the two always meet.
    options.clock = [&] {
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(10), [&] { return waited > 0; });
      return now++;
    };
    Result<BuildSummary> first = makeError("not run"), second = makeError("not run");
    std::thread a([&] { first = buildPack(files, description, out, options); });
    std::thread b([&] { second = buildPack(files, other, out, options); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(waited, 1);
    EXPECT_NE(first->signedAt, second->signedAt);
    auto served = json::Json::parse(readFile(out / "manifest.json"));
    EXPECT_EQ(served["signed_at"], std::max(first->signedAt, second->signedAt));
    verifyServed();
  }
}

// What earlier publications left for players still downloading them is
// listed, and removed only once the served manifest has been there a day.
TEST_F(Publish, PruneRemovesWhatNoManifestNamesAfterADay) {
  publishOnce();
  const std::string oldLauncher = crypto::sha1Hex(readFile(box / "TELVO.exe")), oldMod = crypto::sha1Hex("mod a");
  writeFile(files / "mods/a.jar", "mod a, next version");
  writeFile(box / "TELVO.exe", fakeLauncher(manifestAddress(), "1.5.3", publicKey, true));
  describeLauncher("1.5.3");
  ASSERT_TRUE(buildPack(files, description, out, signedAt(kServedAt + 1)));
  const std::vector<std::string> unnamed = {"objects/" + oldLauncher.substr(0, 2) + "/" + oldLauncher,
                                            "objects/" + oldMod.substr(0, 2) + "/" + oldMod};
  auto listed = pruneOutput(out, false, 86400);
  ASSERT_TRUE(listed) << listed.error().message;
  auto sorted = unnamed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed->unnamed, sorted);
  for (const auto& rel : unnamed) EXPECT_TRUE(fs::exists(out / rel)) << rel;

  const std::int64_t published = listed->publishedAt;
  const auto before = servedTree(out);
  auto early = pruneOutput(out, true, 86400, [&] { return published + 3600; });
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().message.find("may still be downloading these 2 file(s)"), std::string::npos)
      << early.error().message;
  EXPECT_EQ(servedTree(out), before);

  auto removed = pruneOutput(out, true, 86400, [&] { return published + 86400; });
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(removed->removed);
  for (const auto& rel : unnamed) EXPECT_FALSE(fs::exists(out / rel)) << rel;
  // Everything the served manifest names is still there.
  const auto doc = json::Json::parse(readFile(out / "manifest.json"));
  for (const auto& f : doc["files"]) {
    const std::string url = f["url"];
    EXPECT_TRUE(fs::exists(out / url.substr(url.find("/pack/") + 6))) << url;
  }
  const std::string launcherURL = doc["launcher"]["url"];
  EXPECT_TRUE(fs::exists(out / launcherURL.substr(launcherURL.find("/pack/") + 6)));
  EXPECT_TRUE(pruneOutput(out, false, 86400)->unnamed.empty());
}

// The served pack as a player meets it: every address the manifest names
// answers with the digest it names, and the signature verifies; each thing
// served wrong is named.
TEST_F(Publish, CheckFetchesEveryEntryAndNamesWhatIsServedWrong) {
  publishOnce();
  auto ok = checkServed(manifestAddress(), publicKey);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(ok->problems.empty()) << ok->problems.front();
  // The manifest, its signature, 4 files and an archive, the launcher build
  // twice, NeoForge's installer.
  EXPECT_EQ(ok->checked, 10u);

  const std::string mod = crypto::sha1Hex("mod a");
  writeFile(out / "objects" / mod.substr(0, 2) / mod, "changed under its name");
  fs::remove(out / "TELVO.exe");
  writeFile(out / "manifest.json.sig", std::string(64, 'x'));
  auto bad = checkServed(manifestAddress(), publicKey);
  ASSERT_TRUE(bad) << bad.error().message;
  ASSERT_EQ(bad->problems.size(), 3u);
  EXPECT_NE(bad->problems[0].find("manifest.json.sig does not verify"), std::string::npos) << bad->problems[0];
  EXPECT_NE(bad->problems[1].find("mods/a.jar: " + server.url("/pack/objects/" + mod.substr(0, 2) + "/" + mod) +
                                  " is served with SHA-1 " + crypto::sha1Hex("changed under its name") +
                                  ", but the manifest says " + mod),
            std::string::npos)
      << bad->problems[1];
  EXPECT_NE(bad->problems[2].find("the build for new players: " + server.url("/pack/TELVO.exe") + ": HTTP 404"),
            std::string::npos)
      << bad->problems[2];
  EXPECT_FALSE(checkServed(server.url("/pack/nothing.json"), ""));
}

// Editor and system files never reach players, inside archives neither; an
// editor's lock file (a dangling link) does not stop the build.
TEST_F(Build, EditorAndSystemFilesAreLeftOut) {
  sample();
  for (const char* junk : {"mods/.a.jar.swp", "mods/a.jar~", "config/Thumbs.db", "config/tree/desktop.ini",
                           "config/.DS_Store", "config/#client.toml#"})
    writeFile(files / junk, "junk");
  fs::create_symlink("user@host.1234", files / "config/defaults/.#client.toml");
  auto r = buildPack(files, description, out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::set<std::string>(r->leftOut.begin(), r->leftOut.end()),
            (std::set<std::string>{"mods/.a.jar.swp", "mods/a.jar~", "config/Thumbs.db", "config/tree/desktop.ini",
                                   "config/.DS_Store", "config/#client.toml#", "config/defaults/.#client.toml"}));
  std::set<std::string> listed;
  const auto doc = json::Json::parse(readFile(out / "manifest.json"));
  for (const auto& f : doc["files"]) listed.insert(f["path"]);
  EXPECT_EQ(listed, (std::set<std::string>{"config/defaults/client.toml", "config/tree", "mods/a.jar",
                                           "mods/Б мод#1.jar", "resourcepacks/sample.zip"}));
  for (const std::string name : {"Thumbs.db", "THUMBS.DB", "desktop.ini", ".DS_Store", "x.swp", "x.swo", "x~", "#x#",
                                 ".#x", "._x"})
    EXPECT_TRUE(isJunkName(name)) << name;
  for (const std::string name : {"mods.jar", "#", "options.txt", "x.swap", "config.ini"})
    EXPECT_FALSE(isJunkName(name)) << name;
}

}  // namespace
}  // namespace telvo::packtool
