// SPDX-License-Identifier: MIT
// Bringing a sandbox game folder in line with a manifest served by the fake
// pack server, and the defaults written beside it.
#include "pack/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/zip_writer.hpp"
#include "net/http_client.hpp"
#include "pack/lite.hpp"
#include "pack/nbt.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"

namespace telvo::pack {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using support::readFile;
using support::writeFile;

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.data = box / "data";
    paths.game = paths.data / "game";
    paths.cache = paths.data / "cache";
    fs::create_directories(paths.game);
    fs::create_directories(paths.cache);
    setLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  void TearDown() override { setLogSink({}); }

  // A pack file whose body the fake serves under /p/<name>.
  PackFile serve(const std::string& path, const std::string& body, const std::string& mode = "",
                 const std::string& name = "") {
    const std::string route = "/p/" + (name.empty() ? path : name);
    server.serveBody(route, body);
    return PackFile{path, crypto::sha1Hex(body), static_cast<std::int64_t>(body.size()), server.url(route), mode};
  }
  Result<void> sync(bool lite = false) { return syncPack(dl, paths, manifest, status, lite); }
  fs::path game(const std::string& rel) const { return (paths.game / u8path(rel)).make_preferred(); }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

  // Every file below the sandbox except inside the game folder, with content.
  std::map<std::string, std::string> outsideGame() const {
    std::map<std::string, std::string> out;
    for (const auto& rel : support::filesUnder(box.root()))
      if (!rel.starts_with("data/game/")) out[rel] = readFile(box / rel);
    return out;
  }

  support::Sandbox box{"сборка"};
  Paths paths;
  FakeServer server;
  std::unique_ptr<net::HttpClient> client = net::makeHttpClient();
  Downloader dl{*client, [](std::chrono::milliseconds) {}};
  Status status;
  Manifest manifest;
  std::vector<std::string> logs;  // filled under the log's own lock
};

TEST_F(Sync, StrictFolderKeepsWhatTheManifestLists) {
  manifest.StrictDirs = {"mods"};
  manifest.Files = {serve("mods/a.jar", "a"), serve("mods/x.jar", "x"), serve("mods/two..dots.jar", "d")};
  writeFile(game("mods/X.JAR"), "x");             // the listed file, spelt in capitals
  writeFile(game("mods/extra.jar"), "stale");       // no longer listed
  writeFile(game("mods/two..dots.jar"), "old");     // listed, but never taken
  writeFile(game("mods/sub/inner.jar"), "inner");   // subfolders are not entered
  writeFile(game("config/extra.cfg"), "player's");  // not a strict folder

  ASSERT_TRUE(sync()) << status.snapshot().error;
  EXPECT_EQ(readFile(game("mods/a.jar")), "a");
  EXPECT_TRUE(fs::exists(game("mods/X.JAR")));
  EXPECT_FALSE(fs::exists(game("mods/extra.jar")));
  EXPECT_FALSE(fs::exists(game("mods/two..dots.jar")));
  EXPECT_EQ(readFile(game("mods/sub/inner.jar")), "inner");
  EXPECT_EQ(readFile(game("config/extra.cfg")), "player's");
  EXPECT_EQ(server.count("/p/mods/two..dots.jar"), 0);
  EXPECT_TRUE(logged("remove extra " + pathString(game("mods/extra.jar"))));
  EXPECT_TRUE(logged("remove extra " + pathString(game("mods/two..dots.jar"))));
}

TEST_F(Sync, OnceFilesAreThePlayersAfterTheFirstFetch) {
  manifest.StrictDirs = {"config"};
  manifest.Files = {serve("config/seed.cfg", "operators'", "once"), serve("config/fresh.cfg", "new", "once")};
  writeFile(game("config/seed.cfg"), "player's own");
  ASSERT_TRUE(sync());
  EXPECT_EQ(readFile(game("config/seed.cfg")), "player's own");
  EXPECT_EQ(readFile(game("config/fresh.cfg")), "new");
  EXPECT_EQ(server.count("/p/config/seed.cfg"), 0);
  writeFile(game("config/fresh.cfg"), "edited");
  ASSERT_TRUE(sync());
  EXPECT_EQ(readFile(game("config/fresh.cfg")), "edited");
  EXPECT_EQ(server.count("/p/config/fresh.cfg"), 1);
}

TEST_F(Sync, LiteLeavesHeavyModsOutAndBringsThemBack) {
  manifest.StrictDirs = {"mods"};
  manifest.LiteSkip = {"Heavy", ""};
  manifest.Files = {serve("mods/super-heavy-1.2.jar", "heavy"), serve("mods/light.jar", "light")};
  ASSERT_TRUE(sync(false));
  EXPECT_TRUE(fs::exists(game("mods/super-heavy-1.2.jar")));

  ASSERT_TRUE(sync(true));
  EXPECT_FALSE(fs::exists(game("mods/super-heavy-1.2.jar")));
  EXPECT_TRUE(fs::exists(game("mods/light.jar")));
  EXPECT_EQ(server.count("/p/mods/super-heavy-1.2.jar"), 1);

  ASSERT_TRUE(sync(false));
  EXPECT_EQ(readFile(game("mods/super-heavy-1.2.jar")), "heavy");
  EXPECT_EQ(server.count("/p/mods/super-heavy-1.2.jar"), 2);
}

// Fetched while another step runs: the same files a sync would fetch
// (lite's choice too), each checked as it lands; nothing is unpacked,
// removed or shown, and the sync then finds them in place.
TEST_F(Sync, FetchedAheadTheSyncFindsInPlace) {
  fakes::ZipWriter z;
  z.add("a.txt", "operators' a");
  manifest.StrictDirs = {"mods"};
  manifest.LiteSkip = {"Heavy", ""};
  manifest.Files = {serve("mods/light.jar", "light"), serve("mods/super-heavy-1.2.jar", "heavy"),
                    serve("config", z.finish(), "extract-missing", "configs.zip")};
  writeFile(game("mods/extra.jar"), "not listed");
  std::atomic<bool> stop{false};

  prefetchPack(dl, paths, manifest, true, stop);
  EXPECT_EQ(readFile(game("mods/light.jar")), "light");
  EXPECT_FALSE(fs::exists(game("mods/super-heavy-1.2.jar")));
  EXPECT_TRUE(fs::exists(game("mods/extra.jar")));
  EXPECT_FALSE(fs::exists(game("config/a.txt")));
  EXPECT_EQ(status.snapshot().stage, "");

  ASSERT_TRUE(sync(true));
  EXPECT_EQ(server.count("/p/mods/light.jar"), 1);
  EXPECT_EQ(server.count("/p/configs.zip"), 1);
  EXPECT_EQ(server.count("/p/mods/super-heavy-1.2.jar"), 0);
  EXPECT_FALSE(fs::exists(game("mods/extra.jar")));
  EXPECT_EQ(readFile(game("config/a.txt")), "operators' a");
}

TEST_F(Sync, FetchingAheadStopsAndFailsQuietly) {
  manifest.Files = {serve("mods/a.jar", "a"), serve("mods/b.jar", "b")};
  std::atomic<bool> stop{true};
  prefetchPack(dl, paths, manifest, false, stop);
  EXPECT_EQ(server.requests().size(), 0u) << "a stopped fetch started a file";

  // A file that does not match its digest: the fetch ahead ends without a
  // word to the page, and the sync meets the fault and names it.
  manifest.Files[1].SHA1 = crypto::sha1Hex("other");
  stop = false;
  prefetchPack(dl, paths, manifest, false, stop);
  EXPECT_EQ(status.snapshot().error, "");
  EXPECT_FALSE(fs::exists(game("mods/b.jar")));
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.find("pack: fetched ahead until: ") != std::string::npos; }));
  EXPECT_FALSE(sync());
}

TEST_F(Sync, ArchivesAddOnlyWhatIsMissing) {
  fakes::ZipWriter z;
  z.add("a.txt", "operators' a");
  z.add("b.txt", "operators' b");
  z.add("deep/c.txt", "operators' c");
  manifest.Files = {serve("config", z.finish(), "extract-missing", "configs.zip")};
  writeFile(game("config/a.txt"), "player's a");

  ASSERT_TRUE(sync());
  EXPECT_EQ(readFile(game("config/a.txt")), "player's a");
  EXPECT_EQ(readFile(game("config/b.txt")), "operators' b");
  EXPECT_EQ(readFile(game("config/deep/c.txt")), "operators' c");
  EXPECT_TRUE(fs::exists(paths.cache / (manifest.Files[0].SHA1 + ".zip")));
  EXPECT_EQ(status.snapshot().stage, "Распаковываю настройки");
  EXPECT_EQ(status.snapshot().progress, 1);
}

TEST_F(Sync, EverythingInPlaceSendsNoRequest) {
  fakes::ZipWriter z;
  z.add("default.cfg", "cfg");
  manifest.StrictDirs = {"mods"};
  manifest.Files = {serve("mods/a.jar", "a"), serve("config/b.cfg", "b", "once"),
                    serve("", z.finish(), "extract-missing", "root.zip")};
  ASSERT_TRUE(sync());
  EXPECT_EQ(readFile(game("default.cfg")), "cfg");  // an archive may fill the game folder itself
  const int before = server.total();

  ASSERT_TRUE(sync());
  EXPECT_EQ(server.total(), before);
  EXPECT_EQ(status.snapshot().stage, "Распаковываю настройки");

  // Without archives the checking stage is the last one shown.
  manifest.Files.pop_back();
  ASSERT_TRUE(sync());
  EXPECT_EQ(server.total(), before);
  EXPECT_EQ(status.snapshot().stage, "Проверяю моды и настройки");
}

TEST_F(Sync, FailuresStopBeforeUnpacking) {
  fakes::ZipWriter z;
  z.add("x.txt", "x");
  const PackFile archive = serve("config", z.finish(), "extract-missing", "c.zip");
  PackFile missing = serve("mods/gone.jar", "gone");
  missing.URL = server.url("/nowhere.jar");
  manifest.Files = {archive, missing};
  auto r = sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "не удалось скачать gone.jar: HTTP 404");
  EXPECT_FALSE(fs::exists(game("config/x.txt")));

  // An archive that is not one: the unpacking's error, wrapped.
  manifest.Files = {serve("config", "not a zip", "extract-missing", "bad.zip")};
  r = sync();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("настройки: ")) << r.error().message;
}

TEST_F(Sync, EntriesThatCannotBeCheckedFailTheSync) {
  manifest.StrictDirs = {"mods"};
  writeFile(game("mods/keep.jar"), "kept while the manifest is wrong");
  for (const std::string& sha : std::vector<std::string>{"xyz", std::string(39, 'a'), std::string(40, 'g')}) {
    SCOPED_TRACE(sha);
    PackFile f = serve("mods/a.jar", "a");
    f.SHA1 = sha;
    manifest.Files = {f};
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ошибка в манифесте: у файла mods/a.jar неверная контрольная сумма SHA-1");
    EXPECT_TRUE(fs::exists(game("mods/keep.jar")));
  }
  // A negative size is only a wrong hint: taken as unknown.
  PackFile f = serve("mods/keep.jar", "kept while the manifest is wrong");
  f.Size = -5;
  manifest.Files = {f};
  ASSERT_TRUE(sync());
  EXPECT_TRUE(logged("pack: file \"mods/keep.jar\": size -5 taken as unknown"));
}

// An entry without a digest is fetched while missing and then kept as it is;
// a signed pack refuses one for code (and for an archive, which may hold
// code), since its signature vouches only for bytes it names.
TEST_F(Sync, EntriesWithoutADigest) {
  fakes::ZipWriter z;
  z.add("x.txt", "x");
  const std::string zip = z.finish();
  struct Case {
    std::string name;
    PackFile entry;
    bool signedPack;
    std::string error;  // empty: synced
  };
  auto bare = [&](PackFile f) {
    f.SHA1.clear();
    return f;
  };
  const std::string refusal = "нет контрольной суммы SHA-1, а подписанный пакет не может ручаться за файл без неё";
  auto refused = [&](const std::string& path) { return "ошибка в манифесте: у файла " + path + " " + refusal; };
  const std::string description = "versions/neoforge-21.1.77/neoforge-21.1.77.json";
  const Case cases[] = {
      {"resource pack", bare(serve("resourcepacks/r.zip", "look")), false, ""},
      {"mod", bare(serve("mods/m.jar", "mod")), false, ""},
      {"archive", bare(serve("config", zip, "extract-missing", "c.zip")), false, ""},
      // Signed: every entry, whatever its name. Windows drops a trailing dot
      // or blank, so the first two would be jars; the loader's description
      // holds JVM arguments; a script and an archive are code too.
      {"mod, signed", bare(serve("mods/s.JAR", "mod")), true, refused("mods/s.JAR")},
      {"trailing dot, signed", bare(serve("mods/evil.jar.", "mod")), true, refused("mods/evil.jar.")},
      {"trailing blank, signed", bare(serve("mods/evil2.jar ", "mod")), true, refused("mods/evil2.jar ")},
      {"launch description, signed", bare(serve(description, "{}")), true, refused(description)},
      {"script, signed", bare(serve("kubejs/startup.js", "x")), true, refused("kubejs/startup.js")},
      {"resource pack, signed", bare(serve("resourcepacks/s.zip", "look")), true, refused("resourcepacks/s.zip")},
      {"archive, signed", bare(serve("options", zip, "extract-missing", "o.zip")), true, refused("options")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifest.Files = {c.entry};
    manifest.Signed = c.signedPack;
    const int before = server.total();
    auto r = sync();
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(server.total(), before);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(server.total(), before + 1);
    EXPECT_TRUE(logged("pack: file \"" + c.entry.Path + "\" has no digest: fetched while missing, then kept as it is"));
    // Then kept: neither fetched again nor put back after a change.
    const fs::path placed = c.entry.Mode == "extract-missing" ? game(c.entry.Path + "/x.txt") : game(c.entry.Path);
    writeFile(placed, "changed by the player");
    ASSERT_TRUE(sync());
    EXPECT_EQ(server.total(), before + 1);
    EXPECT_EQ(readFile(placed), "changed by the player");
  }
}

// A killed sync leaves parts beside the files it was fetching; the next one
// removes those, and nothing else of the folder, whatever it is called.
TEST_F(Sync, LeftoverPartsOfItsOwnFilesOnly) {
  const std::string dead = "3999999996";  // no such process
  manifest.Files = {serve("resourcepacks/r.zip", "look")};
  writeFile(game("resourcepacks/r.zip." + dead + ".1.part"), "half");
  writeFile(game("resourcepacks/mine.zip." + dead + ".1.part"), "the player's");
  writeFile(game("resourcepacks/mine.zip"), "the player's");
  ASSERT_TRUE(sync());
  EXPECT_EQ(support::filesUnder(game("resourcepacks")),
            (std::set<std::string>{"r.zip", "mine.zip", "mine.zip." + dead + ".1.part"}));

  // An archive's entries killed while unpacking: their parts go, the
  // player's files beside them stay, whatever they are called.
  fakes::ZipWriter z;
  z.add("a.txt", "operators' a");
  z.add("deep/c.txt", "operators' c");
  manifest.Files = {serve("config", z.finish(), "extract-missing", "configs.zip")};
  writeFile(game("config/a.txt." + dead + ".4.part"), "half");
  writeFile(game("config/deep/c.txt." + dead + ".5.part"), "half");
  writeFile(game("config/mine.cfg." + dead + ".6.part"), "the player's");
  ASSERT_TRUE(sync());
  EXPECT_EQ(support::filesUnder(game("config")),
            (std::set<std::string>{"a.txt", "deep/c.txt", "mine.cfg." + dead + ".6.part"}));
}

// A hostile or mistaken manifest: nothing outside the game folder is fetched
// to, written or deleted, and neither is the game folder itself.
TEST_F(Sync, HostileManifestsStayInsideTheGameFolder) {
  writeFile(box / "outside/secret.txt", "secret");
  writeFile(box / "data/launcher.json", "{}");
  writeFile(game("saves.dat"), "the player's world");
  writeFile(game("mods/sub/x.jar"), "x");
  if (!support::kWindows) fs::create_directory_symlink(box / "outside", game("linked"));
  const auto before = outsideGame();

  const std::vector<std::string> paths = {
      "/etc/passwd", "\\\\server\\share\\x.jar", "C:/x.jar", "C:x.jar", "../outside/secret.txt",
      "mods/../../outside/secret.txt", "mods\\..\\..\\x", "", ".", "/", "mods/..", "nul.jar", "mods/con",
  };
  manifest.Files.clear();
  for (size_t i = 0; i < paths.size(); ++i) manifest.Files.push_back(serve(paths[i], "evil", "", std::to_string(i)));
  manifest.Files.push_back(serve("../outside", "evil", "extract-missing", "zip"));
  manifest.StrictDirs = {"..", ".", "", "/", "../outside", "mods/..", "/tmp", "C:/", "linked", "linked/."};

  ASSERT_TRUE(sync());
  EXPECT_EQ(server.total(), 0);
  EXPECT_EQ(outsideGame(), before);
  EXPECT_EQ(readFile(game("saves.dat")), "the player's world");
  EXPECT_EQ(readFile(game("mods/sub/x.jar")), "x");
  EXPECT_TRUE(logged("pack: file \"../outside/secret.txt\" passed over: \"..\" in the path"));
  EXPECT_TRUE(logged("pack: strict folder \".\" passed over: it names the game folder"));
  if (!support::kWindows) {
    EXPECT_TRUE(logged("pack: strict folder \"linked\" passed over: it leads through a link"));
  }
}

TEST(ServersDat, ExactBytes) {
  auto str = [](std::string_view s) {
    std::string out{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xFF)};
    return out + std::string(s);
  };
  auto expected = [&](std::string_view name, std::string_view ip) {
    return std::string("\x0A\x00\x00", 3) + "\x09" + str("servers") + "\x0A" + std::string("\x00\x00\x00\x01", 4) +
           "\x08" + str("name") + str(name) + "\x08" + str("ip") + str(ip) + "\x01" + str("acceptTextures") + "\x01" +
           std::string("\x00\x00", 2);
  };
  // Hand-checked against the document layout: 0A 0000 09 0007 "servers" ...
  const std::string telvo = serversDat("TELVO", "play.example.org:25565").value();
  EXPECT_EQ(telvo.substr(0, 13), std::string("\x0A\x00\x00\x09\x00\x07servers\x0A", 13));
  EXPECT_EQ(telvo, expected("TELVO", "play.example.org:25565"));
  const std::string cyrillic = "Сервер «Телво»";  // 27 bytes of UTF-8
  EXPECT_EQ(serversDat(cyrillic, "10.0.0.5").value(), expected(cyrillic, "10.0.0.5"));
  EXPECT_EQ(serversDat(cyrillic, "x").value().substr(25, 2), std::string("\x00\x1B", 2));  // its byte count

  std::string buf;
  EXPECT_TRUE(nbtStr(buf, std::string(65535, 'a')));
  EXPECT_EQ(buf.substr(0, 2), "\xFF\xFF");
  buf.clear();
  EXPECT_FALSE(nbtStr(buf, std::string(65536, 'a')));
  EXPECT_TRUE(buf.empty());
  EXPECT_FALSE(serversDat(std::string(65536, 'n'), "x"));
}

TEST_F(Sync, DefaultsAreWrittenOnceAndNeverChanged) {
  manifest.Server = "play.example.org:25565";
  ensureDefaults(paths, manifest);
  EXPECT_EQ(readFile(game("options.txt")), "lang:ru_ru\n");
  EXPECT_EQ(readFile(game("servers.dat")), serversDat("TELVO", "play.example.org:25565").value());

  writeFile(game("options.txt"), "lang:en_us\n");
  manifest.ServerName = "Другое имя";
  manifest.Server = "other:1";
  ensureDefaults(paths, manifest);
  EXPECT_EQ(readFile(game("options.txt")), "lang:en_us\n");
  EXPECT_EQ(readFile(game("servers.dat")), serversDat("TELVO", "play.example.org:25565").value());

  // No server, no list; a name too long to encode, no list and a log line.
  fs::remove(game("servers.dat"));
  manifest.Server = "";
  ensureDefaults(paths, manifest);
  EXPECT_FALSE(fs::exists(game("servers.dat")));
  manifest.Server = "x";
  manifest.ServerName = std::string(70000, 'n');
  ensureDefaults(paths, manifest);
  EXPECT_FALSE(fs::exists(game("servers.dat")));
  EXPECT_TRUE(logged("servers.dat: the server's name or address is longer than 65535 bytes; not written"));
}

}  // namespace
}  // namespace telvo::pack
