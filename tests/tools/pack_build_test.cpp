// SPDX-License-Identifier: MIT
// telvo-pack build through its library: a manifest built from a sample
// folder is taken by the launcher's real pack synchronisation, rebuilds are
// byte-identical, and what the launcher would pass over or refuse is refused
// before anything is written.
#include "build.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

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
#include "serve_folder.hpp"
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
    describe({{"launcher", {{"version", version}, {"url", "http://x/TELVO.exe"}, {"file", "TELVO.exe"}}}});
  }
  void sample() {
    writeFile(files / "mods/a.jar", "mod a");
    writeFile(files / u8path("mods/Б мод#1.jar"), "mod b");
    writeFile(files / "config/defaults/client.toml", "volume = 1");
    writeFile(files / "config/tree/sub/y.txt", "tree y");
    writeFile(files / "config/tree/z.txt", "tree z");
    writeFile(files / "resourcepacks/sample.zip", "PK not really");
    writeFile(box / "news.txt", "Новости\nВторая строка.\n");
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
  if (authenticode) {
    img.resize((img.size() + 7) & ~size_t{7}, '\0');
    const size_t at = img.size(), size = 16;
    for (int i = 0; i < 4; ++i) {
      img[0x128 + i] = static_cast<char>((at >> (8 * i)) & 0xff);
      img[0x12c + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    img += std::string(size, '\x30');
  }
  return img;
}

TEST_F(Build, LauncherBlockAndLinksInsideThePack) {
  sample();
  const std::string exe = fakeLauncher(manifestAddress(), "1.5.2");
  writeFile(box / "TELVO.exe", exe);
  fs::create_symlink("a.jar", files / "mods/same.jar");  // a link that stays inside is read through
  describe({{"launcher", {{"version", "1.5.2"}, {"url", "http://x/TELVO.exe"}, {"file", "TELVO.exe"}}},
            {"files_url", "https://cdn.example/pack-files"}});
  ASSERT_TRUE(buildPack(files, description, out));
  auto doc = json::Json::parse(readFile(out / "manifest.json"));
  EXPECT_EQ(doc["launcher"]["sha1"], crypto::sha1Hex(exe));
  EXPECT_EQ(doc["launcher"]["version"], "1.5.2");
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
  writeFile(jar, "installer bytes");
  writeFile(fs::path(jar) += ".sha1", crypto::sha1Hex("installer bytes") + "  neoforge-21.1.77-installer.jar\n");

  const fs::path keyFile = box / "pack.key";
  auto publicKey = writeNewKey(keyFile);
  ASSERT_TRUE(publicKey) << publicKey.error().message;
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string pem = readFile(keyFile);
  // An existing key is never overwritten.
  auto again = writeNewKey(keyFile);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already exists"), std::string::npos);
  EXPECT_EQ(readFile(keyFile), pem);

  support::EnvGuard env;
  env.set("SOURCE_DATE_EPOCH", "1750000000");
  auto when = signingTime();
  ASSERT_TRUE(when);
  EXPECT_EQ(*when, 1750000000);
  auto built = buildPack(files, description, out, BuildOptions{.signing = Signing{pem, *when}});
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->publicKey, *publicKey);
  const std::string first = readFile(out / "manifest.json"), firstSig = readFile(out / "manifest.json.sig");
  ASSERT_TRUE(buildPack(files, description, out, BuildOptions{.signing = Signing{pem, *signingTime()}}));
  EXPECT_EQ(readFile(out / "manifest.json"), first);

  auto key = crypto::parsePublicKey(*publicKey);
  ASSERT_TRUE(key);
  for (const std::string& sig : {firstSig, readFile(out / "manifest.json.sig")})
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

}  // namespace
}  // namespace telvo::packtool
