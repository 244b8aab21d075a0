// SPDX-License-Identifier: MIT
// The Java runtime against a fake Adoptium endpoint serving a small archive
// built here, whose "java" is one of our own helper programs, so that the
// test can run what it unpacked.
#include "install/java.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/zip_writer.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "platform/java_names.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace telvo::install {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using fakes::ZipWriter;

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The helper that exits with 3 when given "--exit-3".
fs::path recorder() {
  fs::path p = platform::u8path(TELVO_TEST_BIN_DIR "/argv-recorder.exe");
  if (!fs::exists(p)) p = platform::u8path(TELVO_TEST_BIN_DIR "/argv-recorder");
  return p;
}

const std::string kJava = std::string(platform::javaExecutable(false));
const std::string kJavaw = std::string(platform::javaExecutable(true));

class Java : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned char r[6];
    crypto::randomBytes(r, sizeof r);
    data = fs::temp_directory_path() / platform::u8path("telvo-Иван-" + crypto::toHex({reinterpret_cast<char*>(r), 6})) /
           ".telvo";
    fs::create_directories(data);
    endpoints.adoptium = server.url("/");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(data.parent_path(), ec);
  }

  std::string adoptiumPath(int major) const {
    return "/v3/binary/latest/" + std::to_string(major) + "/ga/" + std::string(platform::adoptiumOS()) +
           "/x64/jre/hotspot/normal/eclipse";
  }
  // Adoptium answers with a redirect to the archive, as the real service does.
  void serveArchive(int major, std::string bytes) {
    server.route(adoptiumPath(major), [](const FakeRequest&) { return FakeReply::redirect("/files/jre.zip"); });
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
  app::Status status;
  fs::path data;
};

TEST_F(Java, FoldersAndAddress) {
  EXPECT_EQ(javaDir(data, 17), data / "runtime" / "java-17");
  EXPECT_EQ(javaDir(data, 21), data / "runtime" / "java-21");
  for (std::string base : {"https://api.adoptium.net", "https://api.adoptium.net/"}) {
    SCOPED_TRACE(base);
    Endpoints e;
    e.adoptium = base;
    EXPECT_EQ(adoptiumURL(e, 21), "https://api.adoptium.net" + adoptiumPath(21));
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
    for (const auto& f : c.files) put(javaDir(data, 21) / platform::u8path(f), "x");
    const fs::path want = c.want.empty() ? fs::path() : javaDir(data, 21) / platform::u8path(c.want);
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
  put(javaDir(data, 17) / "other" / "bin" / kJava, "another version's runtime");
  auto r = ensure(21);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, javaDir(data, 21) / "jdk-21.0.5+11-jre" / "bin" / kJava);
  EXPECT_EQ(server.count(adoptiumPath(21)), 1);
  EXPECT_EQ(server.count("/files/jre.zip"), 1);
  for (const auto& q : server.requests()) EXPECT_EQ(q.header("User-Agent").value_or(""), "TELVO-Launcher/1.5.1");
  EXPECT_FALSE(fs::exists(data / "runtime" / "java.zip"));
  EXPECT_FALSE(fs::exists(javaDir(data, 21) / "stale-from-a-broken-run.txt"));
  EXPECT_TRUE(fs::exists(javaDir(data, 17) / "other" / "bin" / kJava));
  auto s = status.snapshot();
  EXPECT_EQ(s.stage, "Распаковываю Java");
  EXPECT_EQ(s.progress, 1.0);
  // The unpacked executable starts (on POSIX only because its mode came along).
  auto child = platform::spawn(platform::pathString(*r), {"--exit-3"});
  ASSERT_TRUE(child) << child.error().message;
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3);
  // Found again next time without the network.
  server.reset();
  EXPECT_TRUE(ensure(21));
  EXPECT_EQ(server.total(), 0);
}

TEST_F(Java, LeftoverArchiveIsUnpackedWithoutDownload) {
  put(data / "runtime" / "java.zip", runtimeArchive());
  auto r = ensure(17);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, javaDir(data, 17) / "jdk-21.0.5+11-jre" / "bin" / kJava);
  EXPECT_EQ(server.total(), 0);
  EXPECT_FALSE(fs::exists(data / "runtime" / "java.zip"));
}

TEST_F(Java, FailuresAreReturnedUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // exact, or a prefix ending in "…"
    bool archiveStays;
    bool folderStays;
  };
  std::vector<Case> cases = {
      {"archive without java",
       [&] { serveArchive(21, [&] { return runtimeArchive(false); }()); },
       "Java не найдена после распаковки", false, true},
      {"download refused", [&] { server.route(adoptiumPath(21), [](const FakeRequest&) { return FakeReply::code(404); }); },
       "не удалось скачать java.zip: HTTP 404", false, false},
      {"server error", [&] { server.route(adoptiumPath(21), [](const FakeRequest&) { return FakeReply::code(502); }); },
       "не удалось скачать java.zip: HTTP 502", false, false},
      {"leftover archive is garbage", [&] { put(data / "runtime" / "java.zip", "not a zip"); },
       "zip: not a valid zip file", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    fs::remove_all(data / "runtime");
    c.arrange();
    auto r = ensure(21);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(fs::exists(data / "runtime" / "java.zip"), c.archiveStays);
    EXPECT_EQ(fs::exists(javaDir(data, 21) / "jdk-21.0.5+11-jre" / "release"), c.folderStays);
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

}  // namespace
}  // namespace telvo::install
