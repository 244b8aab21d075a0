// SPDX-License-Identifier: MIT
// NeoForge: the ready check, the messages for connection and installer
// failures, and whole installations against a fake NeoForged repository and
// a fake pack mirror. The installer itself is a Java stand-in that runs on
// the Linux twin only (no Windows JDK under Wine); what happens before and
// around the run is checked on both systems with other programs as "Java".
#include "install/neoforge.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/zip_writer.hpp"
#include "install/java_start.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "pack/manifest.hpp"
#include "platform/code_page.hpp"
#include "support/build_files.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace telvo::install {
namespace {

namespace fs = std::filesystem;
using json::Json;

const std::string kV = "21.1.77";
const std::string kM = "1.21.1";
const std::string kF = "20240808.144430";
const std::string kId = "neoforge-" + kV;
const std::string kAdvice(kVPNAdvice);
const std::string kInstallerPath = "net/neoforged/neoforge/" + kV + "/neoforge-" + kV + "-installer.jar";
const std::string kClientJar = "net/neoforged/neoforge/" + kV + "/neoforge-" + kV + "-client.jar";
const std::string kSrgJar = "net/minecraft/client/" + kM + "-" + kF + "/client-" + kM + "-" + kF + "-srg.jar";
const std::string kExtraJar = "net/minecraft/client/" + kM + "-" + kF + "/client-" + kM + "-" + kF + "-extra.jar";
const std::string kUniversalJar = "net/neoforged/neoforge/" + kV + "/neoforge-" + kV + "-universal.jar";

pack::Manifest manifest(const std::string& neoforge = kV) {
  pack::Manifest m;
  m.NeoForge = neoforge;
  m.Minecraft = kM;
  return m;
}

// ---- Messages ----

TEST(FriendlyNetErr, ConnectionTroubleGetsTheAdviceOtherErrorsPassThrough) {
  struct Case {
    std::string text;
    ErrorKind kind;
    bool advice;
  };
  const std::vector<Case> cases = {
      {"не удалось скачать x.jar: HTTP 404", ErrorKind::NotFound, false},
      {"HTTP 500: https://maven.neoforged.net/x", ErrorKind::Other, false},
      {"не удалось скачать x.jar: неверная контрольная сумма", ErrorKind::Other, false},
      {"GET https://x/: SSL Certificate problem: unable to get local issuer", ErrorKind::Other, true},
      {"GET https://x/: CERTIFICATE verify failed", ErrorKind::Other, true},
      {"dial tcp: lookup maven.neoforged.net: no such host", ErrorKind::Other, true},
      {"Operation timed out after 30000 milliseconds", ErrorKind::Other, true},
      {"GET https://x/: timeout awaiting response headers", ErrorKind::Other, true},
      {"connect: Connection Refused", ErrorKind::Other, true},
      {"Recv failure: Connection reset by peer", ErrorKind::Other, true},
      {"wsarecv: An existing connection was forcibly closed by the remote host", ErrorKind::Other, true},
      // A Russian system words its errors in Russian; the kind still tells.
      {"не удалось скачать x.jar: GET https://x/: Истекло время ожидания операции", ErrorKind::Timeout, true},
      {"не удалось скачать x.jar: GET https://x/: Не удается разрешить имя сервера", ErrorKind::Network, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Error got = friendlyNetErr(makeError(c.text, c.kind));
    if (c.advice)
      EXPECT_EQ(got.message, "Нет связи с сервером загрузки игры. " + kAdvice + "\n(" + c.text + ")");
    else
      EXPECT_EQ(got.message, c.text);
    EXPECT_EQ(got.kind, c.kind);
  }
}

const std::string kAccessMessage =
    "Установщику NeoForge не дали записать файлы — обычно это антивирус. Добавьте папку %APPDATA%\\.telvo в "
    "исключения антивируса (или выключите его на 5 минут) и нажмите «Играть» ещё раз";
const std::string kSpaceMessage =
    "На диске не хватает места для установки игры. Освободите хотя бы 3 ГБ на диске C и нажмите «Играть» ещё раз";
const std::string kBrokenMessage =
    "Скачанные файлы NeoForge повреждены. Нажмите «Играть» ещё раз — лаунчер скачает их заново";
const std::string kAnyHost = "серверам Mojang/NeoForge";

std::string netMessage(const std::string& host) {
  return "Установщик NeoForge не смог скачать файлы: нет доступа к " + host + ". " + kAdvice;
}
std::string otherMessage(const std::string& error) {
  return "Установщик NeoForge завершился с ошибкой (" + error +
         "). Нажмите «Играть» ещё раз; если не поможет — пришлите файл neoforge-install.log (кнопка «Логи»)";
}

TEST(InstallerError, TheFirstCategoryThatAppliesDecides) {
  struct Case {
    std::string name, output, error, want;
  };
  const std::vector<Case> cases = {
      {"the last download line names the host",
       "Downloading library from https://first.example/a.jar\n"
       "Downloading library from https://maven.example:8443/b/c.jar\r\n"
       "java.net.SocketTimeoutException: Read timed out\n",
       "exit status 1", netMessage("maven.example:8443")},
      {"a line without // names no host", "Downloading library from maven.example/b.jar\nConnect timed out\n",
       "exit status 1", netMessage(kAnyHost)},
      {"a host that runs to the end names none", "timed out\nDownloading library from https://maven.example",
       "exit status 1", netMessage(kAnyHost)},
      {"an empty host names none", "Downloading library from file:///x.jar\ntimed out", "exit status 1",
       netMessage(kAnyHost)},
      {"the marker's letter case counts", "downloading library from https://a.example/x\ntimed out",
       "exit status 1", netMessage(kAnyHost)},
      {"network before access", "ACCESS IS DENIED\nConnect Timed Out", "exit status 1", netMessage(kAnyHost)},
      {"unknown host", "java.net.UnknownHostException: maven.neoforged.net", "exit status 1", netMessage(kAnyHost)},
      {"handshake", "javax.net.ssl.SSLHandshakeException: PKIX path", "exit status 1", netMessage(kAnyHost)},
      {"failed download", "Failed to download library x.jar", "exit status 1", netMessage(kAnyHost)},
      {"access, English", "java.nio.file.AccessDeniedException: C:\\x.jar", "exit status 1", kAccessMessage},
      {"access, Russian capitals", "C:\\x.jar: Отказано в доступе.", "exit status 1", kAccessMessage},
      {"file in use", "it is being used by another process", "exit status 1", kAccessMessage},
      {"access before space", "Access is denied; No space left", "exit status 1", kAccessMessage},
      {"space, POSIX", "java.io.IOException: No space left on device", "exit status 1", kSpaceMessage},
      {"space, Windows", "There is not enough space on the disk", "exit status 1", kSpaceMessage},
      {"space, Russian capitals", "Недостаточно места на диске", "exit status 1", kSpaceMessage},
      {"checksum and invalid", "Checksum: INVALID for x.jar", "exit status 1", kBrokenMessage},
      {"checksum alone", "Checksum of x.jar: 0123", "exit status 1", otherMessage("exit status 1")},
      {"invalid alone", "Invalid argument", "exit status 2", otherMessage("exit status 2")},
      {"no start", "", "exec: \"java\": No such file or directory",
       otherMessage("exec: \"java\": No such file or directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installerError(c.output, makeError(c.error)).message, c.want);
  }
}

// ---- Ready check ----

TEST(NeoFormVersion, ValueAfterTheFirstFlagThatRulesAllow) {
  struct Case {
    std::string args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"([])", ""},
      {R"(["--fml.neoFormVersion"])", ""},
      {R"(["--launchTarget", "forgeclient", "--fml.neoFormVersion", "F1", "--fml.neoFormVersion", "F2"])", "F1"},
      {R"([{"rules": [{"action": "allow", "features": {"is_demo_user": true}}],
           "value": ["--fml.neoFormVersion", "demo"]}, "--fml.neoFormVersion", "F"])",
       "F"},
      {R"([{"rules": [{"action": "allow"}], "value": ["--fml.neoFormVersion", "${placeholder}"]}])", "${placeholder}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    VersionJSON v;
    for (const Json& e : Json::parse(c.args)) v.Arguments.Game.push_back(e);
    EXPECT_EQ(neoFormVersion(v), c.want);
  }
}

TEST(NeoForgeReady, ReasonsInOrder) {
  const std::string clientMissing = "не собран клиент (neoforge-" + kV + "-client.jar)";
  const Json withFlag = Json::array({"--fml.neoFormVersion", kF});
  const Json flagLast = Json::array({"--fml.neoForgeVersion", kV, "--fml.neoFormVersion"});
  const Json dep = {{"name", "org.example:dep:2.0"},
                    {"downloads", {{"artifact", {{"path", "org/example/dep/2.0/dep-2.0.jar"}}}}}};
  struct Case {
    std::string name;
    std::optional<std::string> description;  // raw text; nullopt: no file
    std::map<std::string, std::uintmax_t> files;  // below libraries/, with sizes
    std::string reason;                          // empty: ready
  };
  auto doc = [](Json gameArgs, Json libs) {
    return Json{{"id", kId}, {"arguments", {{"game", gameArgs}}}, {"libraries", libs}}.dump();
  };
  const std::vector<Case> cases = {
      {"no description", std::nullopt, {{kClientJar, 4096}}, "нет файла версии"},
      {"broken description", "{\"id\": ", {{kClientJar, 4096}}, "файл версии повреждён"},
      {"wrong type", R"({"libraries": "all"})", {{kClientJar, 4096}}, "файл версии повреждён"},
      {"library missing", doc(Json::array(), Json::array({dep})), {{kClientJar, 4096}}, "не хватает библиотек"},
      {"library present", doc(Json::array(), Json::array({dep})),
       {{kClientJar, 4096}, {"org/example/dep/2.0/dep-2.0.jar", 1}}, ""},
      {"library by coordinate", doc(Json::array(), Json::parse(R"([{"name": "org.example:bare:3"}])")),
       {{kClientJar, 4096}}, "не хватает библиотек"},
      {"library by coordinate, present", doc(Json::array(), Json::parse(R"([{"name": "org.example:bare:3"}])")),
       {{kClientJar, 4096}, {"org/example/bare/3/bare-3.jar", 0}}, ""},
      {"empty artifact path falls back to the coordinate",
       doc(Json::array(),
           Json::parse(R"([{"name": "org.example:bare:3", "downloads": {"artifact": {"path": ""}}}])")),
       {{kClientJar, 4096}}, "не хватает библиотек"},
      {"neither path nor coordinate of three parts is not required",
       doc(Json::array(), Json::parse(R"([{"name": "org.example:two-parts"}, {}])")), {{kClientJar, 4096}}, ""},
      {"a path that leaves the folder counts as missing",
       doc(Json::array(), Json::parse(R"([{"name": "x:y:1", "downloads": {"artifact": {"path": "../outside.jar"}}}])")),
       {{kClientJar, 4096}}, "не хватает библиотек"},
      {"client of 1023 bytes", doc(Json::array(), Json::array()), {{kClientJar, 1023}}, clientMissing},
      {"client of 1024 bytes", doc(Json::array(), Json::array()), {{kClientJar, 1024}}, ""},
      {"no client", doc(Json::array(), Json::array()), {}, clientMissing},
      {"flag as the last argument counts as absent", doc(flagLast, Json::array()), {{kClientJar, 1024}}, ""},
      {"with NeoForm: srg missing", doc(withFlag, Json::array()), {{kClientJar, 1024}, {kExtraJar, 1024}},
       "не собран клиент (client-" + kM + "-" + kF + "-srg.jar)"},
      {"with NeoForm: extra short", doc(withFlag, Json::array()),
       {{kClientJar, 1024}, {kSrgJar, 1024}, {kExtraJar, 1023}},
       "не собран клиент (client-" + kM + "-" + kF + "-extra.jar)"},
      {"with NeoForm: client checked first", doc(withFlag, Json::array()), {{kSrgJar, 1024}, {kExtraJar, 1024}},
       clientMissing},
      {"with NeoForm: complete", doc(withFlag, Json::array()),
       {{kClientJar, 1024}, {kSrgJar, 1024}, {kExtraJar, 1024}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Sandbox box("nfready");
    const fs::path game = box / "game";
    fs::create_directories(game);
    support::writeFile(box / "outside.jar", "x");
    if (c.description) support::writeFile(game / "versions" / kId / (kId + ".json"), *c.description);
    for (const auto& [rel, size] : c.files) support::writeFile(game / "libraries" / u8path(rel), std::string(size, 'c'));
    Readiness r = neoForgeReady(game, manifest(), kId);
    EXPECT_EQ(r.ready, c.reason.empty());
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(NeoForgeReady, TheLoadersOwnJarCountsLikeTheBuiltOnes) {
  const std::string missing = "нет файла загрузчика (neoforge-" + kV + "-universal.jar)";
  struct Case {
    std::string name, loaderJar;
    std::optional<std::uintmax_t> size;  // of the universal jar; nullopt: none
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", kUniversalJar, std::nullopt, missing},
      {"1023 bytes", kUniversalJar, 1023, missing},
      {"1024 bytes", kUniversalJar, 1024, ""},
      {"none named: not required", "", std::nullopt, ""},
      {"a name that leaves the folder", "../../outside.jar", 4096, "нет файла загрузчика (outside.jar)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Sandbox box("nfloader");
    const fs::path game = box / "game";
    support::writeFile(game / "versions" / kId / (kId + ".json"), Json{{"id", kId}}.dump());
    support::writeFile(game / "libraries" / u8path(kClientJar), std::string(1024, 'c'));
    support::writeFile(box / "outside.jar", std::string(4096, 'o'));
    if (c.size) support::writeFile(game / "libraries" / u8path(kUniversalJar), std::string(*c.size, 'u'));
    Readiness r = neoForgeReady(game, manifest(), kId, c.loaderJar);
    EXPECT_EQ(r.ready, c.reason.empty());
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(InstallProfileLoaderJar, TheLoadersOwnEntryTheUniversalOneFirst) {
  auto lib = [](const std::string& name, const std::string& path = "") {
    Json l = {{"name", name}};
    if (!path.empty()) l["downloads"] = {{"artifact", {{"path", path}, {"url", "https://x/" + path}}}};
    return l;
  };
  struct Case {
    std::string name;
    std::optional<Json> libraries;  // nullopt: no install_profile.json
    std::string want;
  };
  const std::vector<Case> cases = {
      {"today's profile",
       Json::array({lib("net.neoforged.installertools:installertools:2.1.2"),
                    lib("net.neoforged:neoforge:" + kV + ":universal", kUniversalJar)}),
       kUniversalJar},
      {"by its coordinate when it has no path", Json::array({lib("net.neoforged:neoforge:" + kV + ":universal")}),
       kUniversalJar},
      {"the universal one before another classifier",
       Json::array({lib("net.neoforged:neoforge:" + kV + ":client", "a/client.jar"),
                    lib("net.neoforged:neoforge:" + kV + ":universal", "a/universal.jar")}),
       "a/universal.jar"},
      {"another classifier alone", Json::array({lib("net.neoforged:neoforge:" + kV + ":core", "a/core.jar")}),
       "a/core.jar"},
      {"another version is not ours", Json::array({lib("net.neoforged:neoforge:21.1.1:universal", "a/old.jar")}),
       ""},
      {"none listed", Json::array(), ""},
      {"no profile", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Sandbox box("nfprofile");
    fakes::ZipWriter z;
    if (c.libraries) z.add("install_profile.json", Json{{"libraries", *c.libraries}}.dump());
    z.add("version.json", Json{{"libraries", Json::array({lib("net.neoforged:neoforge:" + kV + ":x", "v/x.jar")})}}.dump());
    support::writeFile(box / "installer.jar", z.finish());
    EXPECT_EQ(installProfileLoaderJar(box / "installer.jar", kV), c.want);
  }
}

// ---- Installation ----

// A Maven repository on a fake server: files from a table below a prefix,
// and beside each one "<file>.sha1" with its digest.
class FakeMaven {
 public:
  explicit FakeMaven(std::string prefix) : prefix_(std::move(prefix)) {
    server.route(prefix_ + "/", [this](const fakes::FakeRequest& req) {
      std::string rel = req.path.substr(prefix_.size() + 1);
      std::lock_guard lk(mu_);
      if (auto it = files_.find(rel); it != files_.end()) return fakes::FakeReply::ok(it->second);
      if (rel.ends_with(".sha1")) {
        auto it = digests_.find(rel.substr(0, rel.size() - 5));
        if (it != digests_.end()) return fakes::FakeReply::ok(it->second + "  " + fs::path(rel).stem().string() + "\n");
      }
      return fakes::FakeReply::code(404);
    });
  }
  void put(const std::string& path, const std::string& bytes) {
    std::lock_guard lk(mu_);
    files_[path] = bytes;
    digests_[path] = crypto::sha1Hex(bytes);
  }
  // Serves other bytes than the published digest says.
  void tamper(const std::string& path, const std::string& bytes) {
    std::lock_guard lk(mu_);
    files_[path] = bytes;
  }
  void drop(const std::string& path) {
    std::lock_guard lk(mu_);
    files_.erase(path);
    digests_.erase(path);
  }
  void dropDigest(const std::string& path) {
    std::lock_guard lk(mu_);
    digests_.erase(path);
  }
  int count(const std::string& path) const { return server.count(prefix_ + "/" + path); }
  std::string url(const std::string& path) const { return server.url(prefix_ + "/" + path); }

  fakes::FakeServer server;

 private:
  std::string prefix_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_, digests_;
};

const std::string kEcho = pathString(support::helperProgram("child-echo"));

class Install : public ::testing::Test {
 public:
  support::LogCapture log;
  support::Sandbox box{"neoforge"};
  const fs::path game = box / "игра";
  const fs::path data = box / "data";
  FakeMaven official{"/releases"};
  FakeMaven mirror{"/pack/maven"};
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  pack::Downloader downloader{*http, [](std::chrono::milliseconds) {}};
  Status status;
  const fs::path noJava = box / "no-java";

  void SetUp() override {
    fs::create_directories(game);
    fs::create_directories(data / "cache");
  }

  NeoForgeEnv env() {
    Endpoints e;
    e.neoforgedMaven = official.server.url("");
    return NeoForgeEnv{downloader, e, game, data, mirror.server.url("/pack")};
  }

  // A library whose official address is on the repository's server; the
  // mirror has a copy unless told otherwise.
  Json library(const std::string& name, const std::string& path, const std::string& bytes, bool mirrored = true) {
    official.put(path, bytes);
    if (mirrored) mirror.put(path, bytes);
    return {{"name", name},
            {"downloads",
             {{"artifact",
               {{"path", path}, {"url", official.url(path)}, {"sha1", crypto::sha1Hex(bytes)},
                {"size", bytes.size()}}}}}};
  }

  // The installer: the fake installer's class (when there is one), the two
  // documents and the instructions, published on both servers.
  std::string installer(const std::string& profile, const std::string& version, const std::string& properties) {
    fakes::ZipWriter z;
    z.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n");
#ifdef TELVO_TEST_JAVA
    z.add("FakeInstaller.class", support::readFile(support::buildFile("tests/java/installer/FakeInstaller.class")));
#endif
    z.add("install_profile.json", profile);
    z.add("version.json", version);
    z.add("fake-installer.properties", properties);
    std::string jar = z.finish();
    official.put(kInstallerPath, jar);
    mirror.put(kInstallerPath, jar);
    return jar;
  }

  fs::path cachedInstaller() const { return data / "cache" / ("neoforge-" + kV + "-installer.jar"); }
  fs::path versionDir() const { return game / "versions" / kId; }
  std::string installLog() const { return support::readFile(data / "neoforge-install.log"); }
  int requests() const { return official.server.total() + mirror.server.total(); }
};

// Two libraries for the installer's own work, one of them also in the
// loader's description; one that only the official repository has.
struct StandardPack {
  Json shared, profileOnly, officialOnly, loader;
  std::string profile, version;
};

StandardPack standardPack(Install& t) {
  StandardPack p;
  p.shared = t.library("org.example:shared:1.0", "org/example/shared/1.0/shared-1.0.jar", "shared library");
  p.profileOnly = t.library("org.example:tool:2.0", "org/example/tool/2.0/tool-2.0.jar", "installer tool");
  p.officialOnly = t.library("org.example:rare:3.0", "org/example/rare/3.0/rare-3.0.jar", "rare", false);
  // As in NeoForge's own profiles: the loader's jar, which only this
  // document names.
  p.loader = t.library("net.neoforged:neoforge:" + kV + ":universal", kUniversalJar, std::string(2048, 'u'));
  p.profile = Json{{"libraries", {p.shared, p.profileOnly, p.officialOnly, p.loader}}}.dump();
  // The loader's own jar is built, not fetched: no address, so never
  // prefetched, and no path or coordinate of three parts, so not required.
  Json version = {{"id", kId},
                  {"inheritsFrom", kM},
                  {"arguments", {{"game", {"--fml.neoForgeVersion", kV, "--fml.neoFormVersion", kF}}}},
                  {"libraries", {p.shared, {{"name", "net.neoforged:neoforge"}}}}};
  p.version = version.dump();
  return p;
}

std::string properties(const std::string& mode, int clientSize = 2048) {
  return fmt::format(
      "version={}\nminecraft={}\nneoform={}\nmode={}\nclientSize={}\n"
      "libs=org/example/shared/1.0/shared-1.0.jar,org/example/tool/2.0/tool-2.0.jar,"
      "org/example/rare/3.0/rare-3.0.jar\n",
      kV, kM, kF, mode, clientSize);
}

// No Java: the run fails to start, after everything before it has happened.
TEST_F(Install, BeforeTheRunEverythingIsInPlaceAndAFailedStartCleansUp) {
  StandardPack p = standardPack(*this);
  const std::string jar = installer(p.profile, p.version, properties("ok"));
  support::writeFile(cachedInstaller(), "not a zip");  // left by an old, broken download
  fs::create_directories(versionDir());
  support::writeFile(versionDir() / "stale.txt", "from an earlier run");

  auto id = ensureNeoForge(env(), manifest(), noJava, status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("Установщик NeoForge завершился с ошибкой (exec: ")) << id.error().message;
  EXPECT_NE(id.error().message.find("no-java"), std::string::npos);

  // The broken installer was replaced from the mirror, checked against the
  // digest; the official copy was not needed.
  EXPECT_EQ(support::readFile(cachedInstaller()), jar);
  EXPECT_EQ(mirror.count(kInstallerPath), 1);
  EXPECT_EQ(mirror.count(kInstallerPath + ".sha1"), 1);
  EXPECT_EQ(official.count(kInstallerPath), 0);
  // Each library once although two documents list one of them; the mirror
  // first, the official address where the mirror has none.
  EXPECT_EQ(mirror.count("org/example/shared/1.0/shared-1.0.jar"), 1);
  EXPECT_EQ(official.count("org/example/shared/1.0/shared-1.0.jar"), 0);
  EXPECT_EQ(mirror.count("org/example/rare/3.0/rare-3.0.jar"), 1);
  EXPECT_EQ(official.count("org/example/rare/3.0/rare-3.0.jar"), 1);
  EXPECT_EQ(support::readFile(game / "libraries/org/example/tool/2.0/tool-2.0.jar"), "installer tool");
  EXPECT_EQ(support::readFile(game / "launcher_profiles.json"), R"({"profiles":{},"version":3})");
  EXPECT_FALSE(fs::exists(versionDir()));
  EXPECT_TRUE(fs::exists(data / "neoforge-install.log"));
  EXPECT_EQ(installLog(), "");
  EXPECT_NE(log.text().find("NeoForge нужно установить: нет файла версии"), std::string::npos);
  EXPECT_EQ(status.snapshot().stage, "Устанавливаю NeoForge (1–3 минуты)");
}

// Any program can stand in for Java: this one prints its working folder and
// arguments, and installs nothing. The game folder's name is Cyrillic: under
// Wine (code page 1252) Java is given its short form, which names the same
// folder.
TEST_F(Install, InstallerRunsHiddenInTheCacheWithWholePaths) {
  StandardPack p = standardPack(*this);
  installer(p.profile, p.version, properties("ok"));
  support::writeFile(game / "launcher_profiles.json", "{\"profiles\": {\"mine\": {}}}");

  auto id = ensureNeoForge(env(), manifest(), kEcho, status);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message,
            "NeoForge установился не полностью: нет файла версии. Нажмите «Играть» ещё раз; если не поможет — "
            "пришлите файл neoforge-install.log из папки логов");
  std::string text = installLog();
  std::erase(text, '\r');
  const std::string gameArg = *javaPath(pathString(fs::absolute(game)));
  EXPECT_EQ(text, "cwd: " + pathString(data / "cache") + "\narg: -jar\narg: " +
                      pathString(fs::absolute(cachedInstaller())) + "\narg: --install-client\narg: " + gameArg +
                      "\nto stderr\n");
  EXPECT_TRUE(fs::equivalent(u8path(gameArg), game));
  EXPECT_TRUE(platform::codePageHolds(gameArg, platform::javaCodePage())) << gameArg;
  // A profile file of the player's own is left alone.
  EXPECT_EQ(support::readFile(game / "launcher_profiles.json"), "{\"profiles\": {\"mine\": {}}}");
}

TEST_F(Install, InstallerIsNeverRunUnlessItMatchesThePublishedDigest) {
  StandardPack p = standardPack(*this);
  const std::string jar = installer(p.profile, p.version, properties("ok"));

  // A tampered mirror copy is passed over for the official one.
  mirror.tamper(kInstallerPath, "tampered " + jar);
  auto id = ensureNeoForge(env(), manifest(), noJava, status);
  ASSERT_FALSE(id);
  EXPECT_EQ(support::readFile(cachedInstaller()), jar);
  EXPECT_EQ(official.count(kInstallerPath), 1);

  // Tampered everywhere: nothing is kept and nothing runs.
  fs::remove(cachedInstaller());
  fs::remove(data / "neoforge-install.log");
  official.tamper(kInstallerPath, "tampered " + jar);
  id = ensureNeoForge(env(), manifest(), kEcho, status);
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().message.find("неверная контрольная сумма"), std::string::npos) << id.error().message;
  EXPECT_FALSE(fs::exists(cachedInstaller()));
  EXPECT_FALSE(fs::exists(data / "neoforge-install.log"));

  // No digest published anywhere: not fetched at all.
  mirror.dropDigest(kInstallerPath);
  official.dropDigest(kInstallerPath);
  const int installerFetches = mirror.count(kInstallerPath) + official.count(kInstallerPath);
  id = ensureNeoForge(env(), manifest(), kEcho, status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("не удалось узнать контрольную сумму установщика NeoForge: HTTP 404"))
      << id.error().message;
  EXPECT_EQ(mirror.count(kInstallerPath) + official.count(kInstallerPath), installerFetches);
  EXPECT_FALSE(fs::exists(cachedInstaller()));
}

// In a signed pack the mirror's word is not enough: the installer's digest
// comes from the signed manifest, or from the official repository over HTTPS.
TEST_F(Install, SignedPackTakesTheInstallerDigestOnlyFromTheManifest) {
  StandardPack p = standardPack(*this);
  const std::string jar = installer(p.profile, p.version, properties("ok"));
  // A hostile mirror: its own installer with a digest that matches it.
  mirror.put(kInstallerPath, "evil " + jar);

  pack::Manifest m = manifest();
  m.Signed = true;
  m.NeoForgeInstallerSHA1 = crypto::sha1Hex(jar);
  fakes::ZipWriter cached;
  cached.add("Evil.class", "cached earlier, from the mirror's word");
  support::writeFile(cachedInstaller(), cached.finish());
  auto id = ensureNeoForge(env(), m, noJava, status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("Установщик NeoForge завершился с ошибкой (exec: ")) << id.error().message;
  EXPECT_EQ(support::readFile(cachedInstaller()), jar);  // the cached copy was held to the digest too
  EXPECT_EQ(mirror.count(kInstallerPath + ".sha1") + official.count(kInstallerPath + ".sha1"), 0);

  // Without the field, and an official repository that is not on HTTPS
  // (the fake's): nothing is fetched, nothing runs.
  fs::remove(cachedInstaller());
  m.NeoForgeInstallerSHA1.clear();
  const int before = requests();
  id = ensureNeoForge(env(), m, kEcho, status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("не удалось проверить установщик NeoForge")) << id.error().message;
  EXPECT_EQ(requests(), before);
  EXPECT_FALSE(fs::exists(cachedInstaller()));

  // A malformed field is the operators' mistake, signed or not.
  m.Signed = false;
  m.NeoForgeInstallerSHA1 = "1234";
  id = ensureNeoForge(env(), m, kEcho, status);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "ошибка в манифесте: неверная контрольная сумма установщика NeoForge");
}

TEST_F(Install, UnreachableRepositoryGetsTheAdvice) {
  StandardPack p = standardPack(*this);
  installer(p.profile, p.version, properties("ok"));
  NeoForgeEnv e = env();
  e.mirror.clear();
  e.endpoints.neoforgedMaven = "http://127.0.0.1:1";  // nothing listens on port 1
  auto id = ensureNeoForge(e, manifest(), noJava, status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("Нет связи с сервером загрузки игры. " + kAdvice + "\n("))
      << id.error().message;
}

TEST_F(Install, HostileInputIsRefusedAndNothingLandsOutside) {
  struct Case {
    std::string name;
    std::string neoforge = kV;
    std::string profile;        // empty: the standard one
    bool installerIsZip = true;
    std::string wantPrefix;
  };
  const std::vector<Case> cases = {
      {"version with a slash", "21.1/../../x", "", true, "недопустимая версия NeoForge в манифесте: "},
      {"version with a backslash", "..\\..\\x", "", true, "недопустимая версия NeoForge в манифесте: "},
      {"version naming a drive", "C:x", "", true, "недопустимая версия NeoForge в манифесте: "},
      {"empty version", "", "", true, "недопустимая версия NeoForge в манифесте: "},
      {"library climbing out", kV,
       R"({"libraries": [{"name": "a:b:1", "downloads": {"artifact":
           {"path": "../../../evil.jar", "url": "http://127.0.0.1:1/evil.jar"}}}]})",
       true, "установщик NeoForge: недопустимый путь библиотеки \"../../../evil.jar\""},
      {"library with an absolute path", kV,
       R"({"libraries": [{"name": "a:b:1", "downloads": {"artifact":
           {"path": "/tmp/evil.jar", "url": "http://127.0.0.1:1/evil.jar"}}}]})",
       true, "установщик NeoForge: недопустимый путь библиотеки \"/tmp/evil.jar\""},
      {"library naming the folder itself", kV,
       R"({"libraries": [{"name": "a:b:1", "downloads": {"artifact":
           {"path": "x/..", "url": "http://127.0.0.1:1/evil.jar"}}}]})",
       true, "установщик NeoForge: недопустимый путь библиотеки \"x/..\""},
      {"installer that is not a ZIP", kV, "", false, "установщик NeoForge повреждён: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::remove_all(data);
    fs::create_directories(game);
    fs::create_directories(data / "cache");
    StandardPack p = standardPack(*this);
    if (c.installerIsZip) {
      installer(c.profile.empty() ? p.profile : c.profile, p.version, properties("ok"));
    } else {
      official.put(kInstallerPath, "MZ not a zip");
      mirror.put(kInstallerPath, "MZ not a zip");
    }
    const int libraryRequestsBefore = requests();
    auto id = ensureNeoForge(env(), manifest(c.neoforge), kEcho, status);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().message.starts_with(c.wantPrefix)) << id.error().message;
    EXPECT_FALSE(fs::exists(data / "neoforge-install.log"));  // the installer never ran
    if (c.neoforge != kV) { EXPECT_EQ(requests(), libraryRequestsBefore); }
    for (const std::string& f : support::filesUnder(box.root())) {
      SCOPED_TRACE(f);
      EXPECT_TRUE(f.starts_with("data/cache/")) << "written outside the cache";
    }
  }
}

TEST_F(Install, MalformedDocumentsFetchWhatFits) {
  const Json good = library("org.example:good:1", "org/example/good/1/good-1.jar", "good");
  const Json alsoGood = library("org.example:also:1", "org/example/also/1/also-1.jar", "also good");
  // A wrong-typed name and a stray element do not stop the list; the other
  // document does not parse at all; an entry in a subfolder is not one of
  // the documents.
  Json version = {{"libraries", {{{"name", 5}, {"downloads", good["downloads"]}}, "stray", alsoGood}}};
  fakes::ZipWriter z;
  z.add("install_profile.json", "{\"libraries\": [");
  z.add("version.json", version.dump());
  z.add("data/version.json",
        Json{{"libraries", {library("org.example:hidden:1", "org/example/hidden/1/hidden-1.jar", "no")}}}.dump());
  const std::string jar = z.finish();
  official.put(kInstallerPath, jar);
  mirror.put(kInstallerPath, jar);

  auto id = ensureNeoForge(env(), manifest(), noJava, status);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("Установщик NeoForge завершился с ошибкой (exec: ")) << id.error().message;
  EXPECT_EQ(support::readFile(game / "libraries/org/example/good/1/good-1.jar"), "good");
  EXPECT_EQ(support::readFile(game / "libraries/org/example/also/1/also-1.jar"), "also good");
  EXPECT_FALSE(fs::exists(game / "libraries/org/example/hidden"));
}

#ifdef TELVO_TEST_JAVA

const fs::path kMachineJava = TELVO_TEST_JAVA;

TEST_F(Install, FirstRunInstallsLaterRunsStartNoJava) {
  StandardPack p = standardPack(*this);
  installer(p.profile, p.version, properties("ok"));

  auto id = ensureNeoForge(env(), manifest(), kMachineJava, status);
  ASSERT_TRUE(id) << id.error().message << "\n" << installLog();
  EXPECT_EQ(*id, kId);
  EXPECT_TRUE(neoForgeReady(game, manifest(), kId).ready);
  EXPECT_EQ(mirror.count(kInstallerPath), 1);
  EXPECT_EQ(official.count(kInstallerPath), 0);
  EXPECT_EQ(official.count("org/example/rare/3.0/rare-3.0.jar"), 1);
  EXPECT_EQ(support::readFile(game / "launcher_profiles.json"), R"({"profiles":{},"version":3})");
  EXPECT_NE(installLog().find("Successfully installed client"), std::string::npos);
  EXPECT_NE(installLog().find("cwd: " + pathString(data / "cache")), std::string::npos);
  const std::string oneRun = "--install-client | " + pathString(fs::absolute(game)) + "\n";
  EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), oneRun);

  // Ready at once: no request, no process, no status change.
  const int before = requests();
  status.set("before", 0.25);
  id = ensureNeoForge(env(), manifest(), kMachineJava, status);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(status.snapshot().stage, "before");
  EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), oneRun);

  // A lost loader is installed again from the cached installer and
  // libraries, without a download.
  fs::remove_all(versionDir());
  id = ensureNeoForge(env(), manifest(), kMachineJava, status);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), oneRun + oneRun);

  // A loader jar that an antivirus took away is fetched and installed again;
  // so is one cut short.
  for (const std::string& left : {std::string(), std::string(100, 'u')}) {
    SCOPED_TRACE(left.size());
    const std::string runs = support::readFile(data / "cache" / "installer-runs.txt");
    if (left.empty()) fs::remove(game / "libraries" / kUniversalJar);
    else support::writeFile(game / "libraries" / kUniversalJar, left);
    EXPECT_EQ(neoForgeReady(game, manifest(), kId, kUniversalJar).reason,
              "нет файла загрузчика (neoforge-" + kV + "-universal.jar)");
    id = ensureNeoForge(env(), manifest(), kMachineJava, status);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(support::readFile(game / "libraries" / kUniversalJar), std::string(2048, 'u'));
    EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), runs + oneRun);
  }

  // An installation recorded by an earlier launcher, which did not name the
  // loader's jar, is held to the one NeoForge's profiles name today.
  support::writeFile(versionDir() / "telvo-installed.json", Json{{"minecraft", kM}, {"neoforge", kV}}.dump());
  const std::string runsBefore = support::readFile(data / "cache" / "installer-runs.txt");
  id = ensureNeoForge(env(), manifest(), kMachineJava, status);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), runsBefore);
  fs::remove(game / "libraries" / kUniversalJar);
  id = ensureNeoForge(env(), manifest(), kMachineJava, status);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), runsBefore + oneRun);

  // A run killed after its files looked whole but before it was recorded as
  // done (or one of another version) is run again.
  for (const char* record : {"", R"({"minecraft":"1.0","neoforge":"0.1"})"}) {
    SCOPED_TRACE(record);
    if (*record) support::writeFile(versionDir() / "telvo-installed.json", record);
    else fs::remove(versionDir() / "telvo-installed.json");
    ASSERT_TRUE(neoForgeReady(game, manifest(), kId).ready);
    const std::string runs = support::readFile(data / "cache" / "installer-runs.txt");
    id = ensureNeoForge(env(), manifest(), kMachineJava, status);
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(support::readFile(data / "cache" / "installer-runs.txt"), runs + oneRun);
  }
}

TEST_F(Install, EachInstallerFailureHasItsMessageAndLeavesNoVersionFolder) {
  struct Case {
    std::string mode;
    int clientSize;
    std::string want;
    std::string inLog;
  };
  const std::vector<Case> cases = {
      {"timeout", 2048, netMessage("maven.neoforged.net"), "Connect Timed Out"},
      {"timeout-nohost", 2048, netMessage(kAnyHost), "Read timed out"},
      {"access", 2048, kAccessMessage, "ACCESS IS DENIED"},
      {"access-ru", 2048, kAccessMessage, "Отказано в доступе"},
      {"space", 2048, kSpaceMessage, "No space left on device"},
      {"checksum-invalid", 2048, kBrokenMessage, "invalid outputs"},
      {"checksum", 2048, otherMessage("exit status 1"), "Checksum of client.jar"},
      {"fail", 2048, otherMessage("exit status 1"), "Something went wrong"},
      {"incomplete", 2048,
       "NeoForge установился не полностью: не собран клиент (neoforge-" + kV +
           "-client.jar). Нажмите «Играть» ещё раз; если не поможет — пришлите файл neoforge-install.log из папки "
           "логов",
       "Successfully installed"},
      {"ok", 1023,
       "NeoForge установился не полностью: не собран клиент (neoforge-" + kV +
           "-client.jar). Нажмите «Играть» ещё раз; если не поможет — пришлите файл neoforge-install.log из папки "
           "логов",
       "Successfully installed"},
      {"flood", 2048, kBrokenMessage, "bytes left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    StandardPack p = standardPack(*this);
    fs::remove(cachedInstaller());
    installer(p.profile, p.version, properties(c.mode, c.clientSize));
    auto id = ensureNeoForge(env(), manifest(), kMachineJava, status);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, c.want);
    EXPECT_FALSE(fs::exists(versionDir()));
    const std::string text = installLog();
    EXPECT_NE(text.find(c.inLog), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("Considering library org/example/rare/3.0/rare-3.0.jar: present"), std::string::npos);
    // A flood is cut down to its start and its end.
    EXPECT_LT(text.size(), std::size_t{5} << 20);
  }
}

#endif

}  // namespace
}  // namespace telvo::install
