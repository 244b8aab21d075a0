// SPDX-License-Identifier: MIT
#include "fakes/fake_world.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "crypto/digest.hpp"
#include "fakes/zip_writer.hpp"
#include "net/url.hpp"

namespace telvo::fakes {

using json::Json;

namespace {
// Both the served file and the hash and size in the manifest come from this one constant, so they
// agree.
const std::string kModBytes = "mod bytes";

// Returns an empty string when the query or the name is absent, so callers cannot tell a missing
// value from an empty one.
std::string queryOf(const FakeRequest& req, std::string_view name) {
  const auto q = req.target.find('?');
  if (q == std::string::npos) return {};
  return net::queryValue(std::string_view(req.target).substr(q + 1), name).value_or("");
}
}  // namespace

// Builds the whole world in dependency order: the runtime archive, the game, the loader's
// universal jar, the installer that refers to that jar, the hub routes, and the pack with its
// manifest last. The setters can later replace single parts while the servers run.
FakeWorld::FakeWorld(WorldOptions options) : installerClass_(std::move(options.installerClass)) {
  const std::string m(kMinecraft);

  ZipWriter runtime;
  // The files share one top folder, as in a packed runtime. The octal mode 0100755 marks a regular
  // file that all may read and execute, so that the unpacked programs can be run on Unix.
  for (const auto& [name, bytes] : options.runtime)
    runtime.add("jdk-21.0.5+11-jre/" + name, bytes, {.unixMode = 0100755});
  runtime.add("jdk-21.0.5+11-jre/release", "JAVA_VERSION=\"21.0.5\"\n");
  const std::string archive = runtime.finish();
  other.serveBody("/runtime.zip", archive);
  Json assets = Json::array({{{"binary",
                               {{"image_type", "jre"},
                                {"architecture", "x64"},
                                {"package",
                                 {{"link", other.url("/runtime.zip")},
                                  {"checksum", crypto::sha256Hex(archive)},
                                  {"size", archive.size()}}}}}}});
  // A prefix route: every path below /adoptium/ gets this same list, whatever version or system it
  // asks for.
  other.route("/adoptium/", [text = assets.dump()](const FakeRequest&) { return FakeReply::ok(text); });

  // The game: its one library holds the stand-in game, whose class is the
  // main class.
  Json d = {{"id", m},
            {"mainClass", "FakeGame"},
            {"downloads", {{"client", mojang.client(m, "client jar bytes")}}},
            {"libraries", Json::array({{{"name", "telvo.test:fakegame:1.0"},
                                        {"downloads",
                                         {{"artifact", mojang.artifact("telvo/test/fakegame/1.0/fakegame-1.0.jar",
                                                                       options.gameJar)}}}}})},
            {"assetIndex", mojang.assetIndex("17", assetIndexText({{"icon", {mojang.object("png"), 3}}}))},
            {"arguments",
             {{"jvm", Json::array({"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"})},
              {"game", Json::array({"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--gameDir",
                                    "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                                    "${assets_index_name}"})}}}};
  // One dumped text is both served and hashed by version(), so the listed SHA-1 fits the bytes.
  mojang.version(m, d.dump());

  // A jar that Java takes on its module path, over the ready check's 1024
  // bytes.
  ZipWriter universal;
  universal.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
  // Stored without compression: 2048 equal letters would deflate to a few bytes and bring the jar
  // below the size it needs.
  universal.add("neoforge.txt", std::string(2048, 'n'), {.deflate = false});
  universalJar_ = universal.finish();
  other.serveBody("/maven/releases/" + universalPath(), universalJar_);
  // Has to follow the assignment of universalJar_, whose hash and size go into the installer's
  // profile.
  setGameArgs({"--sleep-ms", "1500"});

  // The reply is read at each request, so setHubReply() takes effect from the next one.
  other.route("/hub/api/session", [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    return hubReply_;
  });

  // The skin store and the chronicle, enough for the page against the real
  // launcher: an upload needs the launcher's token and a PNG.
  other.route("/hub/api/skin", [this](const FakeRequest& req) {
    const std::string nick = queryOf(req, "nick");
    if (req.method != "POST" || nick.empty()) return FakeReply::code(400, "bad request");
    if (req.header("X-Telvo-Token").value_or("").empty()) return FakeReply::code(403, "нет токена");
    // Searching backwards from position 0 can match only at the very start, so this tests whether
    // the body begins with the PNG signature.
    if (req.body.rfind("\x89PNG\r\n\x1a\n", 0) != 0) return FakeReply::code(400, "Это не PNG");
    std::lock_guard lk(mu_);
    // A later upload for the same nick replaces the earlier skin. The entry also makes the
    // chronicle route answer "found" for that nick.
    skins_[nick] = req.body;
    return FakeReply::ok("stored", "text/plain");
  });
  other.route("/hub/skins/", [this](const FakeRequest& req) {
    std::string name = req.path.substr(std::string_view("/hub/skins/").size());
    // "Alex.png" becomes the nick "Alex". A bare ".png" passes this test with an empty nick, which
    // the upload route never stores, so it ends as a 404 below.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) return FakeReply::code(404, "not found");
    name.resize(name.size() - 4);
    std::lock_guard lk(mu_);
    const auto it = skins_.find(name);
    return it == skins_.end() ? FakeReply::code(404, "not found") : FakeReply::ok(it->second, "image/png");
  });
  other.route("/hub/api/chronicle", [this](const FakeRequest& req) {
    const std::string nick = queryOf(req, "nick");
    std::lock_guard lk(mu_);
    // A player counts as known once a skin has been uploaded under that nick; there is no separate
    // register.
    if (!skins_.count(nick)) return FakeReply::ok(R"({"found":false})", "application/json");
    return FakeReply::ok(chronicleJSON(nick), "application/json");
  });
  other.route("/hub/api/halloffame", [](const FakeRequest&) { return FakeReply::ok(fameJSON(), "application/json"); });

  pack.serveBody("/pack/files/mods/telvo-core.jar", kModBytes);
  // This route sits on the pack server, which outsideRequests() leaves out, so asking for the
  // counts does not change that number.
  pack.route("/counts", [this](const FakeRequest&) { return FakeReply::ok(countsJSON(), "application/json"); });
  // Comes last because the manifest contains addresses and values prepared above. It goes out
  // without a signature, as signManifest() can only be called afterwards.
  serveManifest();
}

// The game addresses come from mojang, the other two from the second server. The Adoptium base has
// no trailing slash, while its route matches only paths below "/adoptium/".
Endpoints FakeWorld::endpoints() const {
  Endpoints e = mojang.endpoints();
  e.adoptium = other.url("/adoptium");
  e.neoforgedMaven = other.url("/maven");
  return e;
}

std::string FakeWorld::universalPath() const {
  return fmt::format("net/neoforged/neoforge/{0}/neoforge-{0}-universal.jar", kNeoForge);
}

// Rebuilds the complete installer jar around the given game arguments and puts it, with its
// checksum, in place of the previous one. New arguments mean a new hash, so a signed manifest,
// which names that hash, must be issued again.
void FakeWorld::setGameArgs(const std::vector<std::string>& args) {
  ZipWriter z;
  z.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n");
  // With no class supplied the jar still names FakeInstaller as its main class but does not
  // contain it.
  if (!installerClass_.empty()) z.add("FakeInstaller.class", installerClass_);
  // As in NeoForge's own: the install profile, not the loader's description,
  // lists the loader's jar, which the game finds on its module path through
  // the library folder.
  const Json universal = {{"name", fmt::format("net.neoforged:neoforge:{}:universal", kNeoForge)},
                          {"downloads",
                           {{"artifact",
                             {{"path", universalPath()},
                              {"url", other.url("/maven/releases/" + universalPath())},
                              {"sha1", crypto::sha1Hex(universalJar_)},
                              {"size", universalJar_.size()}}}}}};
  z.add("install_profile.json", Json{{"libraries", Json::array({universal})}}.dump());
  // The loader's description builds on the game's own through inheritsFrom, so it lists only what
  // it adds: the module path and the arguments passed in.
  Json version = {{"id", loaderId()},
                  {"inheritsFrom", kMinecraft},
                  {"arguments",
                   {{"jvm", Json::array({"-DlibraryDirectory=${library_directory}", "-p",
                                         "${library_directory}/" + universalPath()})},
                    {"game", args}}}};
  z.add("version.json", version.dump());
  z.add("fake-installer.properties",
        fmt::format("version={}\nminecraft={}\nneoform=\nmode=ok\n", kNeoForge, kMinecraft));
  const std::string jar = z.finish();
  const std::string path = fmt::format("/maven/releases/net/neoforged/neoforge/{}/{}", kNeoForge, installerName());
  other.serveBody(path, jar);
  // Hashed from the same bytes as the jar, so the checksum file and the manifest's value agree.
  other.serveBody(path + ".sha1", crypto::sha1Hex(jar));
  // The answer is carried out of the locked block because serveManifest() takes the same lock
  // itself. Without a signer the manifest does not mention the installer and can stay as it is.
  bool signedNow = false;
  {
    std::lock_guard lk(mu_);
    installerSHA1_ = crypto::sha1Hex(jar);
    signedNow = static_cast<bool>(signer_);
  }
  if (signedNow) serveManifest();
}

// The lock is released before serveManifest() takes it again. From here on each new manifest
// carries the installer's hash and signedAt, and gets a signature beside it.
void FakeWorld::signManifest(Signer signer, std::int64_t signedAt) {
  {
    std::lock_guard lk(mu_);
    signer_ = std::move(signer);
    signedAt_ = signedAt;
  }
  serveManifest();
}

std::string FakeWorld::manifestJSON() const {
  std::lock_guard lk(mu_);
  return manifestLocked();
}

// The three values change under one lock, so no manifest can pair a new version with an old
// address or hash.
void FakeWorld::publishLauncher(const std::string& version, const std::string& url, const std::string& sha1) {
  {
    std::lock_guard lk(mu_);
    launcherVersion_ = version;
    launcherURL_ = url;
    launcherSHA1_ = sha1;
  }
  serveManifest();
}

// Only serves the bytes; the manifest names them once publishLauncher() is given their address and
// hash.
void FakeWorld::serveLauncher(std::string bytes) { pack.serveBody("/launcher.exe", std::move(bytes)); }

void FakeWorld::setHubReply(FakeReply reply) {
  std::lock_guard lk(mu_);
  hubReply_ = std::move(reply);
}

// Replaces the manifest text alone: a signature served earlier stays as it was. The next call that
// issues a manifest puts a proper one back.
void FakeWorld::breakManifest(std::string text) { pack.serveBody("/pack/manifest.json", std::move(text)); }

// Sends the manifest one byte at a time: 600 bytes at 10 ms each take about 6 seconds. The text is
// fixed at the time of the call, and the next manifest issued replaces this slow route.
void FakeWorld::trickleManifest(std::chrono::milliseconds every) {
  std::lock_guard lk(mu_);
  pack.route("/pack/manifest.json", [doc = manifestLocked(), every](const FakeRequest&) {
    auto r = FakeReply::ok(doc);
    r.pieceSize = 1;
    r.chunkDelay = every;
    return r;
  });
}

// The caller must hold mu_, since the launcher's values, the signer and the installer's hash are
// read here without locking.
std::string FakeWorld::manifestLocked() const {
  Json m = {{"pack_version", "7"},
            {"minecraft", kMinecraft},
            {"neoforge", kNeoForge},
            {"java_major", 21},
            {"server", "play.example:25565"},
            {"server_name", "TELVO"},
            {"map_url", other.url("/hub/")},
            {"strict_dirs", Json::array({"mods"})},
            {"files", Json::array({{{"path", "mods/telvo-core.jar"},
                                    {"sha1", crypto::sha1Hex(kModBytes)},
                                    {"size", kModBytes.size()},
                                    {"url", pack.url("/pack/files/mods/telvo-core.jar")}}})},
            {"launcher", {{"version", launcherVersion_}, {"url", launcherURL_}, {"sha1", launcherSHA1_}}}};
  // Both keys appear only in a signed manifest, so an unsigned one has neither the installer's
  // hash nor a signing time.
  if (signer_) {
    m["neoforge_installer_sha1"] = installerSHA1_;
    m["signed_at"] = signedAt_;
  }
  return m.dump();
}

// The signer gets the very string that is served, because a signature covers exact bytes and a
// second dump is not to be relied on. The lock is held to the end, so two callers cannot mix one's
// manifest with the other's signature.
void FakeWorld::serveManifest() {
  std::lock_guard lk(mu_);
  const std::string doc = manifestLocked();
  pack.serveBody("/pack/manifest.json", doc);
  if (signer_) pack.serveBody("/pack/manifest.json.sig", signer_(doc));
}

// Everything but the nick is fixed, so a test can compare the page with known values. It touches
// no shared state, and the chronicle route calls it with mu_ held.
std::string FakeWorld::chronicleJSON(const std::string& nick) {
  Json c = {{"found", true},
            {"nick", nick},
            {"online", false},
            {"race", "Горные гномы"},
            {"class", "Страж"},
            {"order", "Орден Рассвета"},
            {"titles", Json::array({"Первопроходец"})},
            {"play_hours", 12.6},
            {"stats",
             {{"distance_m", 123456},
              {"mob_kills", 1520},
              {"deaths", 3},
              {"mined", 45210},
              {"crafted", 870},
              {"fish", 12},
              {"trades", 40}}},
            {"professions", Json::array({"Кузнец", "Рудокоп"})},
            {"country", "Северная марка"},
            {"role", "Правитель"},
            {"wallet", 2500},
            {"quests", 14},
            {"advancements", 37},
            {"tablets", 3},
            {"pages", 7},
            {"ruins", Json::array({"Храм Рассвета"})}};
  return c.dump();
}

// A fixed answer with boards of one or two entries, each highest first, and with both whole and
// fractional hours.
std::string FakeWorld::fameJSON() {
  Json f = {{"players", 128},
            {"countries", 6},
            {"play_hours", Json::array({{{"nick", "Alex"}, {"value", 210.4}}, {{"nick", "Steve"}, {"value", 190}}})},
            {"mob_kills", Json::array({{{"nick", "Steve"}, {"value", 15230}}})},
            {"distance_m", Json::array({{{"nick", "Alex"}, {"value", 1234567}}})},
            {"tablets", Json::array({{{"nick", "Alex"}, {"value", 8}}})}};
  return f.dump();
}

// Requests to the pack server are not in the sum, so fetching the manifest, a mod or the launcher
// leaves it unchanged.
int FakeWorld::outsideRequests() const { return mojang.requests() + other.total() - sessions(); }

std::string FakeWorld::countsJSON() const {
  Json c = {{"outside", outsideRequests()},
            {"sessions", sessions()},
            {"manifest", pack.count("/pack/manifest.json")},
            {"launcher", pack.count("/launcher.exe")},
            {"token", ""},
            {"launcher_header", ""}};
  // The log is in order of arrival and each match overwrites the last, so the values describe the
  // latest session request. Before the first one the token and header are empty and session_target
  // is absent.
  for (const auto& r : other.requests()) {
    if (r.path != "/hub/api/session") continue;
    c["session_target"] = r.target;
    c["token"] = r.header("X-Telvo-Token").value_or("");
    c["launcher_header"] = r.header("X-Telvo-Launcher").value_or("");
  }
  return c.dump() + "\n";
}

}  // namespace telvo::fakes
