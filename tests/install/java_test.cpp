// SPDX-License-Identifier: MIT
// The Java runtime against a fake Adoptium endpoint serving assets metadata
// and a small archive built here, whose "java" is one of our own helper
// programs, so that the test can run what it unpacked.
#include "install/java.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/zip_writer.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "platform/java_names.hpp"
#include "platform/process.hpp"
#include "support/build_files.hpp"
#include "support/sandbox.hpp"

namespace telvo::install {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using fakes::ZipWriter;

void put(const fs::path& p, std::string_view bytes) { support::writeFile(p, bytes); }

std::string slurp(const fs::path& p) { return support::readFile(p); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The helper that exits with 3 when given "--exit-3".
fs::path recorder() { return support::helperProgram("argv-recorder"); }

const std::string kJava = std::string(platform::javaExecutable(false));
const std::string kJavaw = std::string(platform::javaExecutable(true));

class Java : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned char r[6];
    crypto::randomBytes(r, sizeof r);
    data = fs::temp_directory_path() / u8path("telvo-Иван-" + crypto::toHex({reinterpret_cast<char*>(r), 6})) /
           ".telvo";
    fs::create_directories(data);
    endpoints.adoptium = server.url("/");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(data.parent_path(), ec);
  }

  static std::string assetsPath(int major) { return "/v3/assets/latest/" + std::to_string(major) + "/hotspot"; }
  // Metadata as Adoptium gives it: a list of releases, here a JDK first so
  // that the JRE has to be picked out, each naming its package's address
  // (a redirect, like the real release hosting) and SHA-256.
  json::Json assets(const std::string& archive) const {
    auto element = [&](const char* image, const char* file, const std::string& checksum) {
      return json::Json{{"binary",
                         {{"architecture", "x64"},
                          {"image_type", image},
                          {"os", std::string(platform::adoptiumOS())},
                          {"package",
                           {{"checksum", checksum},
                            {"link", server.url(std::string("/download/") + file)},
                            {"name", file},
                            {"size", archive.size()}}}}},
                        {"release_name", "jdk-21.0.5+11"}};
    };
    return json::Json::array({element("jdk", "jdk.zip", crypto::sha256Hex("a JDK")),
                              element("jre", "jre.zip", crypto::sha256Hex(archive))});
  }
  void serveAssets(int major, const json::Json& doc) {
    server.route(assetsPath(major),
                 [body = doc.dump()](const FakeRequest&) { return FakeReply::ok(body, "application/json"); });
  }
  void serveArchive(int major, std::string bytes) {
    serveAssets(major, assets(bytes));
    server.route("/download/", [](const FakeRequest& q) { return FakeReply::redirect("/files/" + q.path.substr(10)); });
    server.route("/files/jre.zip", [b = std::move(bytes)](const FakeRequest&) { return FakeReply::ok(b); });
  }
  std::string runtimeArchive(bool withJava = true) {
    ZipWriter w;
    w.addDir("jdk-21.0.5+11-jre/");
    if (withJava) w.add("jdk-21.0.5+11-jre/bin/" + kJava, slurp(recorder()), {.unixMode = 0100755});
    w.add("jdk-21.0.5+11-jre/lib/modules", std::string(100000, 'm'), {.unixMode = 0100644});
    w.add("jdk-21.0.5+11-jre/release", "JAVA_VERSION=\"21.0.5\"\n");
    return w.finish();
  }
  Result<fs::path> ensure(int major) {
    pack::Downloader dl(*client, [](std::chrono::milliseconds) {});
    return ensureJava(dl, endpoints, data, major, status);
  }

  FakeServer server;
  std::unique_ptr<net::HttpClient> client = net::makeHttpClient();
  Endpoints endpoints;
  Status status;
  fs::path data;
};

TEST_F(Java, FoldersAndAddress) {
  EXPECT_EQ(javaDir(data, 17), data / "runtime" / "java-17");
  EXPECT_EQ(javaDir(data, 21), data / "runtime" / "java-21");
  for (std::string base : {"https://api.adoptium.net", "https://api.adoptium.net/"}) {
    SCOPED_TRACE(base);
    Endpoints e;
    e.adoptium = base;
    EXPECT_EQ(adoptiumAssetsURL(e, 21), "https://api.adoptium.net/v3/assets/latest/21/hotspot?architecture=x64"
                                        "&image_type=jre&os=" +
                                            std::string(platform::adoptiumOS()) + "&vendor=eclipse");
  }
}

TEST_F(Java, FindJavaWalksInLexicalOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below runtime/java-21
    bool windowed;
    std::string want;  // "" for none
  };
  const std::string upperJava = upper(kJava);
  std::vector<Case> cases = {
      {"usual layout", {"jdk/bin/" + kJava, "jdk/bin/" + kJavaw}, false, "jdk/bin/" + kJava},
      {"windowed", {"jdk/bin/" + kJava, "jdk/bin/" + kJavaw}, true, "jdk/bin/" + kJavaw},
      {"upper case", {"JDK/BIN/" + upperJava}, false, "JDK/BIN/" + upperJava},
      {"directly in the runtime folder", {kJava}, false, ""},
      {"in a folder not named bin", {"jdk/lib/" + kJava, "jdk/binaries/" + kJava}, false, ""},
      {"two top folders: the first wins", {"b/bin/" + kJava, "a/bin/" + kJava}, false, "a/bin/" + kJava},
      {"a folder comes before its contents' siblings", {"a/x/bin/" + kJava, "a/y/bin/" + kJava, "b/bin/" + kJava},
       false, "a/x/bin/" + kJava},
      {"a folder of that name is no executable", {"jdk/bin/" + kJava + "/x"}, false, ""},
      {"nothing there", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data / "runtime");
    for (const auto& f : c.files) put(javaDir(data, 21) / u8path(f), "x");
    const fs::path want = c.want.empty() ? fs::path() : javaDir(data, 21) / u8path(c.want);
    EXPECT_EQ(findJava(data, 21, c.windowed), want);
  }
  // On Windows the console executable alone does not serve the windowed
  // flag; on POSIX both names are the same.
  fs::remove_all(data / "runtime");
  put(javaDir(data, 21) / "jdk" / "bin" / kJava, "x");
  EXPECT_EQ(findJava(data, 21, true).empty(), kJava != kJavaw);
  EXPECT_TRUE(findJava(data, 17, false).empty());
}

TEST_F(Java, PresentRuntimeNeedsNothing) {
  const fs::path exe = javaDir(data, 21) / "jdk" / "bin" / kJava;
  put(exe, "x");
  put(javaDir(data, 21) / "telvo-unpacked", "");
  status.set("before", 0.5);
  auto r = ensure(21);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, exe);
  EXPECT_EQ(server.total(), 0);
  EXPECT_EQ(status.snapshot().stage, "before");
  EXPECT_EQ(status.snapshot().progress, 0.5);
}

TEST_F(Java, DownloadsUnpacksAndRuns) {
  serveArchive(21, runtimeArchive());
  put(javaDir(data, 21) / "stale-from-a-broken-run.txt", "old");
  // An older launcher killed while unpacking in place: a java and no record.
  put(javaDir(data, 21) / "jdk-killed" / "bin" / kJava, "half a runtime");
  put(javaDir(data, 17) / "other" / "bin" / kJava, "another version's runtime");
  auto r = ensure(21);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, javaDir(data, 21) / "jdk-21.0.5+11-jre" / "bin" / kJava);
  EXPECT_EQ(server.count(assetsPath(21)), 1);
  EXPECT_EQ(server.count("/files/jre.zip"), 1);
  EXPECT_EQ(server.count("/download/jdk.zip"), 0);
  for (const auto& q : server.requests()) EXPECT_EQ(q.header("User-Agent").value_or(""), "TELVO-Launcher/1.5.1");
  EXPECT_FALSE(fs::exists(data / "runtime" / "java.zip"));
  EXPECT_FALSE(fs::exists(javaDir(data, 21) / "stale-from-a-broken-run.txt"));
  EXPECT_FALSE(fs::exists(javaDir(data, 21) / "jdk-killed"));
  EXPECT_TRUE(fs::exists(javaDir(data, 17) / "other" / "bin" / kJava));
  auto s = status.snapshot();
  EXPECT_EQ(s.stage, "Распаковываю Java");
  EXPECT_EQ(s.progress, 1.0);
  // The unpacked executable starts (on POSIX only because its mode came along).
  auto child = platform::spawn(pathString(*r), {"--exit-3"});
  ASSERT_TRUE(child) << child.error().message;
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3);
  // Found again next time without the network.
  server.reset();
  EXPECT_TRUE(ensure(21));
  EXPECT_EQ(server.total(), 0);
}

TEST_F(Java, LeftoverArchiveIsUsedOnlyWithThePublishedDigest) {
  struct Case {
    const char* name;
    bool matching;
    int archiveRequests;
  };
  std::vector<Case> cases = {
      {"same archive: unpacked without a download", true, 0},
      {"another archive: fetched again", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    fs::remove_all(data / "runtime");
    const std::string archive = runtimeArchive();
    serveArchive(17, archive);
    // A leftover that unpacks fine but is not what Adoptium publishes now.
    ZipWriter stale;
    stale.add("old/bin/" + kJava, "an older runtime");
    put(data / "runtime" / "java.zip", c.matching ? archive : stale.finish());
    auto r = ensure(17);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, javaDir(data, 17) / "jdk-21.0.5+11-jre" / "bin" / kJava);
    EXPECT_EQ(server.count(assetsPath(17)), 1);
    EXPECT_EQ(server.count("/files/jre.zip"), c.archiveRequests);
    EXPECT_FALSE(fs::exists(data / "runtime" / "java.zip"));
  }
}

TEST_F(Java, FailuresAreReturnedUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // exact, or a prefix ending in "…"
    bool archiveStays;
    bool folderStays;
  };
  const std::string noChecksum = "Adoptium не сообщил контрольную сумму Java 21";
  // Metadata for a good archive, changed by one case.
  auto served = [&](std::function<void(json::Json&)> change) {
    return [this, change] {
      const std::string archive = runtimeArchive();
      serveArchive(21, archive);
      auto doc = assets(archive);
      change(doc);
      serveAssets(21, doc);
    };
  };
  auto jre = [](json::Json& doc) -> json::Json& { return doc[1]["binary"]; };
  std::vector<Case> cases = {
      {"archive without java",
       [&] { serveArchive(21, [&] { return runtimeArchive(false); }()); },
       "Java не найдена после распаковки", false, false},
      {"download refused",
       [&] {
         serveArchive(21, runtimeArchive());
         server.route("/files/jre.zip", [](const FakeRequest&) { return FakeReply::code(404); });
       },
       "не удалось скачать java.zip: HTTP 404", false, false},
      {"server error",
       [&] {
         serveArchive(21, runtimeArchive());
         server.route("/files/jre.zip", [](const FakeRequest&) { return FakeReply::code(502); });
       },
       "не удалось скачать java.zip: HTTP 502", false, false},
      {"leftover archive with the published digest is garbage",
       [&] {
         put(data / "runtime" / "java.zip", "not a zip");
         serveAssets(21, [&] {
           auto doc = assets(runtimeArchive());
           doc[1]["binary"]["package"]["checksum"] = crypto::sha256Hex("not a zip");
           doc[1]["binary"]["package"].erase("size");  // optional: the digest alone decides
           return doc;
         }());
       },
       "zip: not a valid zip file", true, false},
      {"archive does not have the published digest",
       served([&](json::Json& d) { jre(d)["package"]["checksum"] = crypto::sha256Hex("another archive"); }),
       "не удалось скачать java.zip: неверная контрольная сумма", false, false},
      {"metadata unavailable",
       [&] { server.route(assetsPath(21), [](const FakeRequest&) { return FakeReply::code(503); }); },
       "не удалось узнать о Java 21: HTTP 503: …", false, false},
      {"metadata is no JSON", [&] { server.serveBody(assetsPath(21), "<html>busy</html>"); },
       "не удалось узнать о Java 21: …", false, false},
      {"metadata is no list", served([](json::Json& d) { d = d[1]; }), noChecksum, false, false},
      {"empty list", served([](json::Json& d) { d = json::Json::array(); }), noChecksum, false, false},
      {"no checksum", served([&](json::Json& d) { jre(d)["package"].erase("checksum"); }), noChecksum, false, false},
      {"checksum of the wrong type", served([&](json::Json& d) { jre(d)["package"]["checksum"] = 5; }), noChecksum,
       false, false},
      {"checksum one digit short",
       served([&](json::Json& d) {
         auto& sum = jre(d)["package"]["checksum"];
         sum = sum.get<std::string>().substr(1);
       }),
       noChecksum, false, false},
      {"checksum not hexadecimal",
       served([&](json::Json& d) { jre(d)["package"]["checksum"] = std::string(64, 'g'); }), noChecksum, false, false},
      {"no link", served([&](json::Json& d) { jre(d)["package"]["link"] = ""; }), noChecksum, false, false},
      {"only a JDK", served([](json::Json& d) { d.erase(1); }), noChecksum, false, false},
      {"another architecture", served([&](json::Json& d) { jre(d)["architecture"] = "aarch64"; }), noChecksum, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    fs::remove_all(data / "runtime");
    c.arrange();
    auto r = ensure(21);
    ASSERT_FALSE(r);
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "…") == 0) {
      const std::string prefix = c.error.substr(0, c.error.size() - 3);
      EXPECT_EQ(r.error().message.substr(0, prefix.size()), prefix) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(fs::exists(data / "runtime" / "java.zip"), c.archiveStays);
    EXPECT_EQ(fs::exists(javaDir(data, 21)), c.folderStays);
    EXPECT_FALSE(fs::exists(data / "runtime" / "java.zip.part"));
  }
  // A runtime without java is fetched again on the next attempt.
  server.reset();
  fs::remove_all(data / "runtime");
  serveArchive(21, runtimeArchive(false));
  ASSERT_FALSE(ensure(21));
  serveArchive(21, runtimeArchive(true));
  auto again = ensure(21);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(server.count("/files/jre.zip"), 2);
}

// The stage is shown before the metadata is asked for, so a slow or failing
// Adoptium is visible as Java's step.
TEST_F(Java, StageIsSetBeforeTheMetadataFetch) {
  server.route(assetsPath(21), [](const FakeRequest&) { return FakeReply::code(503); });
  status.set("before", 0.5);
  ASSERT_FALSE(ensure(21));
  EXPECT_EQ(status.snapshot().stage, "Скачиваю Java 21");
  EXPECT_EQ(status.snapshot().progress, 0.0);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=" +
                                             std::string(platform::adoptiumOS()) + "&vendor=eclipse");
}

}  // namespace
}  // namespace telvo::install
