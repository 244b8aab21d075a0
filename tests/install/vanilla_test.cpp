// SPDX-License-Identifier: MIT
// The vanilla installation against a fake of the game maker's services.
#include "install/vanilla.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_mojang.hpp"
#include "net/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace telvo::install {
namespace {

namespace fs = std::filesystem;
using fakes::FakeMojang;
using json::Json;

// Used as the requested id, in the file names and in the client jar's text. Tests that publish
// several descriptions add a suffix to it, such as "1.21.1-0" or "1.21.1-bad3", so that each has
// an id of its own.
const std::string kVersionId = "1.21.1";

// Holds a fake service, a sandbox and a real HTTP client and downloader pointed at that fake.
// GoogleTest builds a new object for each test, so request counts and folders start fresh. The
// members are public because lambdas in the tests reach them through a plain Vanilla&, which
// protected access would not allow from the derived test classes.
class Vanilla : public ::testing::Test {
 public:
  support::LogCapture log;
  support::Sandbox box{"vanilla"};
  // Must stay declared after box, because members are initialised in declaration order and this
  // one calls box.root(). The non-ASCII name puts such characters into every path of the tests
  // that use env().
  const fs::path game = box.root() / u8path("игра");
  FakeMojang mojang;
  std::unique_ptr<net::HttpClient> http = net::makeHttpClient();
  // Declared after http, which it dereferences while being built. The callback that receives a
  // duration does nothing, so no wait handed to it slows the tests.
  pack::Downloader downloader{*http, [](std::chrono::milliseconds) {}};
  Status status;

  // What the standard version holds.
  const std::string clientBytes = "client jar of " + kVersionId;
  const std::string oneBytes = "library one";
  const std::string twoBytes = "library two, windows only";
  // The two objects differ in length, 13 and 28 bytes. The size check depends on these lengths, so
  // tests that damage an object pick the replacement's length on purpose.
  const std::string objA = "texture bytes";
  const std::string objB = "sound bytes, a little longer";
  // Empty until standard() has run. complete(), object() and the spoiled indexes of later tests
  // read them, so a description has to be built first.
  std::string hashA, hashB;

  void SetUp() override { fs::create_directories(game); }

  // The system name is fixed instead of taken from the host, so library rules select the same
  // files wherever the tests run.
  VanillaEnv env() { return VanillaEnv{downloader, *http, mojang.endpoints(), game, "windows"}; }

  // Registers the bytes with the fake and returns the matching library entry. With no rules
  // argument the default is a JSON null and the "rules" key is left out altogether, which is the
  // form of a library meant for all systems.
  Json library(const std::string& name, const std::string& path, const std::string& bytes, Json rules = nullptr) {
    Json lib = {{"name", name}, {"downloads", {{"artifact", mojang.artifact(path, bytes)}}}};
    if (!rules.is_null()) lib["rules"] = rules;
    return lib;
  }

  // A description with a client jar, five libraries (one for another system,
  // one without an artifact, two naming one file) and an asset index whose
  // three names share two hashes.
  Json standard() {
    // Objects are registered before the index text is built, because the index embeds their
    // hashes.
    hashA = mojang.object(objA);
    hashB = mojang.object(objB);
    std::string index = fakes::assetIndexText(
        {{"a.png", {hashA, static_cast<long long>(objA.size())}},
         {"b.ogg", {hashB, static_cast<long long>(objB.size())}},
         {"c.png", {hashA, static_cast<long long>(objA.size())}}});
    Json libs = Json::array();
    libs.push_back(library("com.example:one:1.0", "com/example/one/1.0/one-1.0.jar", oneBytes));
    libs.push_back(library("com.example:two:2.0", "com/example/two/2.0/two-2.0.jar", twoBytes,
                           Json::parse(R"([{"action": "allow", "os": {"name": "windows"}}])")));
    // Its rule allows only osx while env() says "windows", so this file must be neither requested
    // nor written.
    libs.push_back(library("org.lwjgl:lwjgl:3.3.3:natives-macos", "org/lwjgl/lwjgl-natives-macos.jar", "mac",
                           Json::parse(R"([{"action": "allow", "os": {"name": "osx"}}])")));
    // Has no "downloads" at all: it must be passed over without an error, and complete() lists no
    // file for it.
    libs.push_back({{"name", "net.example:noartifact:1"}});
    // A different name with the same path as the first library, so the two entries must lead to a
    // single download.
    libs.push_back(library("com.example:one-again:1.0", "com/example/one/1.0/one-1.0.jar", oneBytes));
    // The description is returned rather than published, so a test can alter it before handing it
    // to mojang.version() or writing it to disk.
    return {{"id", kVersionId},
            {"mainClass", "net.minecraft.client.main.Main"},
            {"downloads", {{"client", mojang.client(kVersionId + ".jar", clientBytes)}}},
            {"assetIndex", mojang.assetIndex("17", index)},
            {"libraries", libs}};
  }

  // Paths relative to the game folder, with forward slashes. Five libraries come down to two files
  // and three asset names to two objects. Valid only after standard() has filled in the hashes.
  const std::set<std::string> complete() const {
    return {"versions/" + kVersionId + "/" + kVersionId + ".json",
            "versions/" + kVersionId + "/" + kVersionId + ".jar",
            "libraries/com/example/one/1.0/one-1.0.jar",
            "libraries/com/example/two/2.0/two-2.0.jar",
            "assets/indexes/17.json",
            "assets/objects/" + hashA.substr(0, 2) + "/" + hashA,
            "assets/objects/" + hashB.substr(0, 2) + "/" + hashB};
  }

  // Objects lie in a folder named after the first two characters of their hash: "abcd" would be
  // assets/objects/ab/abcd.
  fs::path object(const std::string& hash) const { return game / "assets" / "objects" / hash.substr(0, 2) / hash; }
};

TEST_F(Vanilla, FirstRunInstallsEverythingSecondRunAsksNothing) {
  mojang.version(kVersionId, standard().dump());
  auto v = ensureVanilla(env(), kVersionId, status);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->MainClass, "net.minecraft.client.main.Main");
  // Comparing whole sets also catches surplus files, such as a temporary file left behind or the
  // library for the other system.
  EXPECT_EQ(support::filesUnder(game), complete());
  EXPECT_EQ(support::readFile(game / "versions" / kVersionId / (kVersionId + ".jar")), clientBytes);
  EXPECT_EQ(support::readFile(game / "libraries/com/example/two/2.0/two-2.0.jar"), twoBytes);
  EXPECT_EQ(support::readFile(object(hashA)), objA);
  EXPECT_EQ(support::readFile(object(hashB)), objB);
  // One request per file: two names of one hash, two libraries of one path.
  EXPECT_EQ(mojang.server.count("/resources/" + hashA.substr(0, 2) + "/" + hashA), 1);
  EXPECT_EQ(mojang.server.count("/maven/com/example/one/1.0/one-1.0.jar"), 1);
  EXPECT_EQ(mojang.server.count("/maven/org/lwjgl/lwjgl-natives-macos.jar"), 0);
  EXPECT_EQ(mojang.server.count(FakeMojang::manifestPath()), 1);
  // The assets come last, so their stage is the one still showing when the run ends.
  EXPECT_EQ(status.snapshot().stage, "Скачиваю звуки и текстуры");

  const int before = mojang.requests();
  // Overwrites the stage left by the first run, so the stage read afterwards must have been set by
  // the second.
  status.set("before", 0.5);
  auto again = ensureVanilla(env(), kVersionId, status);
  ASSERT_TRUE(again) << again.error().message;
  // The total is unchanged, so not even the version manifest was asked for again.
  EXPECT_EQ(mojang.requests(), before);
  // Nothing to fetch: the stage is the check's own.
  EXPECT_EQ(status.snapshot().stage, "Проверяю Minecraft " + kVersionId);
  EXPECT_EQ(support::filesUnder(game), complete());
}

TEST_F(Vanilla, ObjectsAreCheckedBySizeOnly) {
  mojang.version(kVersionId, standard().dump());
  ASSERT_TRUE(ensureVanilla(env(), kVersionId, status));
  const int before = mojang.requests();

  // Right size, wrong content: taken as it is, never hashed or fetched.
  std::string impostor(objA.size(), 'x');
  support::writeFile(object(hashA), impostor);
  // Wrong size: fetched again.
  support::writeFile(object(hashB), "short");
  auto v = ensureVanilla(env(), kVersionId, status);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(support::readFile(object(hashA)), impostor);
  EXPECT_EQ(support::readFile(object(hashB)), objB);
  // The single new request is for objB, whose five bytes on disk do not match the 28 in the index.
  EXPECT_EQ(mojang.requests(), before + 1);

  // A damaged library is checked by its digest and fetched again.
  support::writeFile(game / "libraries/com/example/one/1.0/one-1.0.jar", std::string(oneBytes.size(), 'y'));
  // The damaged library keeps its size of 11 bytes, so only the digest can reveal the change. This
  // is where libraries are held to a stricter check than objects.
  ASSERT_TRUE(ensureVanilla(env(), kVersionId, status));
  EXPECT_EQ(support::readFile(game / "libraries/com/example/one/1.0/one-1.0.jar"), oneBytes);
}

// A repeated start reads the index already on disk while the libraries are
// checked; what either side finds is acted on, and reported, as if one ran
// after the other: a library's failure first, then the index's.
TEST_F(Vanilla, RepeatedStartActsAsOneStepAfterTheOther) {
  const std::string libOne = "libraries/com/example/one/1.0/one-1.0.jar";
  int round = 0;
  // A complete installation in a folder of its own.
  auto installed = [&]() {
    // Each call gets a new folder, again1, again2 and so on, so damage done in one block cannot
    // affect the next. The folder is not created here; the installation has to do that itself.
    const fs::path root = box.root() / ("again" + std::to_string(++round));
    mojang.version(kVersionId, standard().dump());
    VanillaEnv e{downloader, *http, mojang.endpoints(), root, "windows"};
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // lambda that returns a value.
    EXPECT_TRUE(ensureVanilla(e, kVersionId, status));
    return e;
  };
  // Points the description on disk at an index already in place.
  auto indexOnDisk = [&](const VanillaEnv& e, const std::string& text) {
    // Works because a description already on disk is used without asking the service. The index is
    // written with the very text its entry was made from, so it passes the digest check and is
    // read from disk instead of being downloaded.
    Json d = standard();
    d["assetIndex"] = mojang.assetIndex("18", text);
    support::writeFile(e.gameDir / "versions" / kVersionId / (kVersionId + ".json"), d.dump());
    support::writeFile(e.gameDir / "assets/indexes/18.json", text);
  };
  // The hash itself is the hostile part. Joined the way object() does it, its first two characters
  // would give a folder "..", and the rest would climb four more levels, out of the game folder
  // and the sandbox.
  const std::string climbing = fakes::assetIndexText({{"x", {"../../../../x", 1}}});

  {
    SCOPED_TRACE("a missing library and a short object are both fetched again");
    auto e = installed();
    fs::remove(e.gameDir / libOne);
    support::writeFile(e.gameDir / "assets/objects" / hashB.substr(0, 2) / hashB, "short");
    const int before = mojang.requests();
    ASSERT_TRUE(ensureVanilla(e, kVersionId, status));
    // One request for the library and one for the object; the intact files cost none.
    EXPECT_EQ(mojang.requests(), before + 2);
    EXPECT_EQ(support::readFile(e.gameDir / libOne), oneBytes);
    EXPECT_EQ(support::readFile(e.gameDir / "assets/objects" / hashB.substr(0, 2) / hashB), objB);
  }
  {
    SCOPED_TRACE("an index that no longer matches its digest is fetched again");
    auto e = installed();
    // Still valid JSON, so only the digest shows that the index has changed. Accepted as it
    // stands, it would mean an installation without any assets.
    support::writeFile(e.gameDir / "assets/indexes/17.json", "{}");
    const int before = mojang.requests();
    ASSERT_TRUE(ensureVanilla(e, kVersionId, status));
    EXPECT_EQ(mojang.requests(), before + 1);
    EXPECT_NE(support::readFile(e.gameDir / "assets/indexes/17.json"), "{}");
  }
  {
    SCOPED_TRACE("a bad name in the index on disk stops the check, nothing written");
    auto e = installed();
    indexOnDisk(e, climbing);
    // Taken over the whole sandbox and after indexOnDisk() has written its two files, so anything
    // the check itself creates, in whichever folder, makes the sets differ.
    const auto files = support::filesUnder(box.root());
    const int before = mojang.requests();
    auto v = ensureVanilla(e, kVersionId, status);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find("недопустимый хеш"), std::string::npos) << v.error().message;
    EXPECT_EQ(mojang.requests(), before);
    EXPECT_EQ(support::filesUnder(box.root()), files);
  }
  {
    SCOPED_TRACE("a library that cannot be fetched is reported before the index's fault");
    auto e = installed();
    indexOnDisk(e, climbing);
    fs::remove(e.gameDir / libOne);
    // Set last, since installed() needs the library to be served and both helpers publish it again
    // through standard(). With the file gone from disk and the route answering 404, the library
    // and the index are now both at fault.
    mojang.server.route("/maven/com/example/one/1.0/one-1.0.jar",
                        [](const fakes::FakeRequest&) { return fakes::FakeReply::code(404); });
    auto v = ensureVanilla(e, kVersionId, status);
    ASSERT_FALSE(v);
    // The index is just as bad as in the block above, yet the error must name the library, which
    // shows the order of reporting.
    EXPECT_NE(v.error().message.find("не удалось скачать one-1.0.jar"), std::string::npos) << v.error().message;
    EXPECT_FALSE(fs::exists(e.gameDir / "assets/objects/x"));
  }
}

TEST_F(Vanilla, UnknownVersionWritesNothing) {
  mojang.version(kVersionId, standard().dump());
  auto v = ensureVanilla(env(), "1.99", status);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "версия 1.99 не найдена у Mojang");
  EXPECT_TRUE(support::filesUnder(box.root()).empty());
  // filesUnder() lists files only. Comparing with a default-constructed iterator, the end of any
  // listing, shows that no empty folder was left in the game directory either.
  EXPECT_EQ(fs::directory_iterator(game), fs::directory_iterator());
}

// Publishes two descriptions under one id that differ only in mainClass, so the class returned
// tells which entry was taken.
TEST_F(Vanilla, LastManifestEntryOfAnIdCounts) {
  Json first = standard();
  first["mainClass"] = "First";
  Json last = first;
  last["mainClass"] = "Last";
  mojang.version(kVersionId, first.dump());
  mojang.version(kVersionId, last.dump());
  auto v = ensureVanilla(env(), kVersionId, status);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->MainClass, "Last");
}

TEST_F(Vanilla, ExistingDescriptionIsNeverFetchedAgain) {
  Json d = standard();
  support::writeFile(game / "versions" / kVersionId / (kVersionId + ".json"), d.dump());
  auto v = ensureVanilla(env(), kVersionId, status);
  ASSERT_TRUE(v) << v.error().message;
  // Only the manifest count can be zero here: the client, the libraries and the assets are still
  // missing and have to be downloaded.
  EXPECT_EQ(mojang.server.count(FakeMojang::manifestPath()), 0);

  // One that cannot be decoded fails every attempt until it is removed.
  support::writeFile(game / "versions" / kVersionId / (kVersionId + ".json"), "{\"id\": ");
  EXPECT_FALSE(ensureVanilla(env(), kVersionId, status));
  EXPECT_FALSE(ensureVanilla(env(), kVersionId, status));
  EXPECT_EQ(mojang.server.count(FakeMojang::manifestPath()), 0);
}

TEST_F(Vanilla, RefusedVersionIdsTouchNothing) {
  // Covers the names of the current and parent folder, both kinds of separator and a drive prefix,
  // which on Windows would make the path leave the folder it is joined to.
  for (const char* id : {".", "..", "../1.21.1", "a/b", "a\\b", "", "C:evil"}) {
    SCOPED_TRACE(id);
    auto v = ensureVanilla(env(), id, status);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find("недопустимое имя версии"), std::string::npos) << v.error().message;
  }
  // The id is refused before the manifest is requested, so a bad name never reaches the network.
  EXPECT_EQ(mojang.requests(), 0);
  EXPECT_TRUE(support::filesUnder(box.root()).empty());
}

// Names from the description or the asset index that would lead out of
// their folder: refused before the file they name, or anything after it, is
// written; nothing appears outside the game directory.
TEST_F(Vanilla, ClimbingNamesAreRefused) {
  // spoil edits a description fresh from standard(), and message is a part of the expected error,
  // so each case must fail for its own reason and not just fail.
  struct Case {
    const char* name;
    std::function<void(Json& description, Vanilla& t)> spoil;
    const char* message;
    bool indexWritten;  // the refusal comes from the index, after client and libraries
  };
  auto badPath = [](const char* path) {
    return [path](Json& d, Vanilla& t) {
      d["libraries"].push_back(
          {{"name", "evil:evil:1"}, {"downloads", {{"artifact", t.mojang.artifact("evil.jar", "evil")}}}});
      // The artifact is first registered under a harmless name and only then is its path replaced.
      // Its address, size and digest stay valid, which leaves the path as the sole ground for
      // refusal, and the address contains "evil", so a request for it would be noticed below.
      d["libraries"].back()["downloads"]["artifact"]["path"] = path;
    };
  };
  auto badIndexId = [](const char* id) { return [id](Json& d, Vanilla&) { d["assetIndex"]["id"] = id; }; };
  auto badHash = [](const char* hash) {
    return [hash](Json& d, Vanilla& t) {
      // Reads hashA, so standard() must have run before. The good entry beside the bad one shows
      // that a single bad hash stops the good object from being written too.
      std::string index = fakes::assetIndexText({{"ok.png", {t.hashA, static_cast<long long>(t.objA.size())}},
                                                  {"evil.png", {hash, 4}}});
      d["assetIndex"] = t.mojang.assetIndex("17", index);
    };
  };
  // In "a/../../evil.jar" the first ".." only cancels "a" and the second leaves the libraries
  // folder, so looking at the start of the path is not enough. A hash shorter than two characters
  // cannot supply the name of its object folder, hence the separate message.
  const std::vector<Case> cases = {
      {"artifact path climbing", badPath("../../evil.jar"), "недопустимый путь библиотеки", false},
      {"artifact path climbing after a folder", badPath("a/../../evil.jar"), "недопустимый путь библиотеки", false},
      {"artifact path with backslashes", badPath("..\\..\\evil.jar"), "недопустимый путь библиотеки", false},
      {"absolute artifact path", badPath("/tmp/evil.jar"), "недопустимый путь библиотеки", false},
      {"drive artifact path", badPath("C:\\evil.jar"), "недопустимый путь библиотеки", false},
      {"UNC artifact path", badPath("\\\\server\\share\\evil.jar"), "недопустимый путь библиотеки", false},
      {"empty artifact path", badPath(""), "недопустимый путь библиотеки", false},
      {"asset index id climbing", badIndexId("../../../evil"), "недопустимое имя индекса ресурсов", false},
      {"absolute asset index id", badIndexId("/tmp/evil"), "недопустимое имя индекса ресурсов", false},
      {"object hash climbing", badHash("../../../../evil"), "недопустимый хеш", true},
      {"object hash climbing with backslashes", badHash("..\\..\\..\\..\\evil"), "недопустимый хеш", true},
      {"object hash of one character", badHash("a"), "короче двух символов", true},
      {"empty object hash", badHash(""), "короче двух символов", true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = kVersionId + "-" + std::to_string(i);
    // The game folder sits one level below the case's root, so a file that climbs just out of it
    // still lands where the listing of root will find it.
    const fs::path root = box.root() / ("case" + std::to_string(i));
    const fs::path caseGame = root / "game";
    fs::create_directories(caseGame);
    Json d = standard();
    c.spoil(d, *this);
    mojang.version(id, d.dump());

    VanillaEnv e{downloader, *http, mojang.endpoints(), caseGame, "windows"};
    auto v = ensureVanilla(e, id, status);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find(c.message), std::string::npos) << v.error().message;

    // The description is saved before the names inside it are examined, so it is on disk even when
    // the version is refused.
    std::set<std::string> expected = {"game/versions/" + id + "/" + id + ".json"};
    // For a bad hash the client, the libraries and the index are already in place, since hashes
    // can be read only once the index is there. No object is in the list, not even the good one.
    if (c.indexWritten) {
      expected.insert({"game/versions/" + id + "/" + id + ".jar", "game/libraries/com/example/one/1.0/one-1.0.jar",
                       "game/libraries/com/example/two/2.0/two-2.0.jar", "game/assets/indexes/17.json"});
    }
    EXPECT_EQ(support::filesUnder(root), expected);
    // The fake keeps the requests of all cases so far, so each round checks the earlier ones
    // again.
    for (const auto& req : mojang.server.requests())
      EXPECT_EQ(req.path.find("evil"), std::string::npos) << req.path;
  }
  // Nothing landed beside the cases' folders either.
  for (const auto& f : support::filesUnder(box.root())) EXPECT_TRUE(f.starts_with("case")) << f;
}

// Broken or hostile documents end in an error, never a crash, and nothing
// is written but the documents themselves.
TEST_F(Vanilla, BadDocumentsEndInAnError) {
  // publish puts the broken document on the fake under the given id. The third argument lets a
  // case start from the standard description when only the index is to be bad.
  struct Case {
    const char* name;
    std::function<void(FakeMojang& m, const std::string& id, Vanilla& t)> publish;
  };
  auto description = [](std::string text) {
    return [text](FakeMojang& m, const std::string& id, Vanilla&) { m.version(id, text); };
  };
  // Wraps the bad index in an otherwise sound description, so that the client and libraries
  // succeed and the error has to come from the index.
  auto index = [](std::string text) {
    return [text](FakeMojang& m, const std::string& id, Vanilla& t) {
      Json d = t.standard();
      d["assetIndex"] = m.assetIndex("17", text);
      m.version(id, d.dump());
    };
  };
  // Builds one object of 20000 names, n0 to n19999, all with hash "zz" and size 1. Nothing is
  // registered under that hash, so its download must fail. The comma is left out before the first
  // entry only.
  std::string hugeIndex = R"({"objects": {)";
  for (int i = 0; i < 20000; ++i) hugeIndex += (i ? "," : "") + fmt::format(R"("n{}": {{"hash": "zz", "size": 1}})", i);
  hugeIndex += "}}";
  // Sized from the constant, so the text stays 10 bytes over the limit if the limit changes.
  std::string oversized(kMaxDocumentBytes + 10, ' ');
  // The 100000 brackets of the nested description are balanced, so that text is well-formed JSON:
  // it has to end in an ordinary error instead of exhausting the stack.
  const std::vector<Case> cases = {
      {"description truncated", description(R"({"id": "x", "libraries": [)")},
      {"description not JSON", description("<html>")},
      {"description a list", description("[]")},
      {"libraries of the wrong type", description(R"({"libraries": "all"})")},
      {"client size of the wrong type", description(R"({"downloads": {"client": {"size": []}}})")},
      {"rules of the wrong type", description(R"({"libraries": [{"name": "a:b:1", "rules": 5}]})")},
      {"description nested without end", description(std::string(100000, '[') + std::string(100000, ']'))},
      {"description larger than any real one", description(oversized)},
      {"index truncated", index(R"({"objects": {"a": {"hash": )")},
      {"index objects of the wrong type", index(R"({"objects": ["a"]})")},
      {"index size of the wrong type", index(R"({"objects": {"a": {"hash": "abcd", "size": "4"}}})")},
      {"index larger than any real one", index(oversized)},
      {"index nested without end", index(std::string(100000, '{'))},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = kVersionId + "-bad" + std::to_string(i);
    const fs::path root = box.root() / ("bad" + std::to_string(i));
    fs::create_directories(root / "game");
    c.publish(mojang, id, *this);
    VanillaEnv e{downloader, *http, mojang.endpoints(), root / "game", "windows"};
    auto v = ensureVanilla(e, id, status);
    ASSERT_FALSE(v);
    // The wording is left open, as these faults arise in different places; the caller only has to
    // receive some text to show.
    EXPECT_FALSE(v.error().message.empty());
    // Complete documents and libraries may remain, and so may the bad index, but a file under
    // assets/objects would mean that a broken index had been acted on.
    for (const auto& f : support::filesUnder(root)) {
      EXPECT_TRUE(f.starts_with("game/versions/") || f.starts_with("game/libraries/") ||
                  f == "game/assets/indexes/17.json")
          << f;
    }
  }
  // An index of many objects with one hash makes one job, and its failure is
  // the download's.
  {
    const fs::path root = box.root() / "huge";
    fs::create_directories(root / "game");
    Json d = standard();
    d["assetIndex"] = mojang.assetIndex("huge", hugeIndex);
    mojang.version("huge", d.dump());
    VanillaEnv e{downloader, *http, mojang.endpoints(), root / "game", "windows"};
    auto v = ensureVanilla(e, "huge", status);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find("не удалось скачать zz"), std::string::npos) << v.error().message;
    // 20000 names lead to one request, which shows both that equal hashes are merged and that this
    // failure is not retried.
    EXPECT_EQ(mojang.server.count("/resources/zz/zz"), 1);
  }
}

// The blocks share one game folder and rely on none of them leaving a description there: with one
// on disk the manifest would not be requested, and the later blocks would test nothing.
TEST_F(Vanilla, ServiceFailuresComeUpUnchanged) {
  {
    SCOPED_TRACE("version manifest not JSON");
    mojang.versionManifest("not json");
    auto v = ensureVanilla(env(), kVersionId, status);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find("invalid JSON"), std::string::npos) << v.error().message;
  }
  {
    SCOPED_TRACE("version manifest of the wrong shape");
    // Valid JSON, but "versions" is an object where a list is expected, so the failure comes from
    // reading the structure and not from the parser.
    mojang.versionManifest(R"({"versions": {"id": "1.21.1"}})");
    EXPECT_FALSE(ensureVanilla(env(), kVersionId, status));
  }
  {
    SCOPED_TRACE("description with the wrong digest");
    std::string text = standard().dump();
    std::string url = mojang.serve("/v1/packages/x/" + kVersionId + ".json", text);
    // The manifest is written by hand, because here its digest must disagree with the text served
    // at the same address. The value has the length of a real SHA-1, so it is the comparison that
    // fails.
    mojang.versionManifest(Json{{"versions", {{{"id", kVersionId}, {"url", url}, {"sha1", std::string(40, '0')}}}}}.dump());
    auto v = ensureVanilla(env(), kVersionId, status);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "не удалось скачать " + kVersionId + ".json: неверная контрольная сумма");
    // The text did arrive, but a download that fails its digest must not stay on disk, where later
    // runs would take it as the existing description.
    EXPECT_TRUE(support::filesUnder(game).empty());
  }
  {
    SCOPED_TRACE("version manifest missing");
    mojang.server.route(FakeMojang::manifestPath(),
                        [](const fakes::FakeRequest&) { return fakes::FakeReply::code(404); });
    auto v = ensureVanilla(env(), kVersionId, status);
    ASSERT_FALSE(v);
    // Compared in full: the error of the manifest request has to arrive with its status and
    // address and with nothing added around it.
    EXPECT_EQ(v.error().message, "HTTP 404: " + mojang.endpoints().mojangMeta + FakeMojang::manifestPath());
  }
}

}  // namespace
}  // namespace telvo::install
