// SPDX-License-Identifier: MIT
// The Linux twin's runtime: Adoptium publishes it as .tar.gz. A fake
// Adoptium serves one built here with an executable "java" (one of our
// helper programs) and hostile members; the runtime must run and nothing may
// land, or point, outside its folder.
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "install/java.hpp"
#include "net/http_client.hpp"
#include "pack/download.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "support/build_files.hpp"
#include "support/sandbox.hpp"

namespace telvo::install {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;

struct Member {
  std::string name;
  std::string body{};    // file content
  unsigned mode = 0644;
  std::string link{};    // a symbolic link to this, when set
  bool dir = false;
};

std::string targz(const std::vector<Member>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  auto write = [](archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_open(a, &out, nullptr, write, nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    if (m.dir) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else if (!m.link.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.link.c_str());
      archive_entry_set_perm(e, 0777);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, m.mode);
      archive_entry_set_size(e, static_cast<la_int64_t>(m.body.size()));
    }
    archive_write_header(a, e);
    if (!m.body.empty()) archive_write_data(a, m.body.data(), m.body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Adoptium's assets metadata naming one .tar.gz package, and the package.
struct Adoptium {
  static constexpr const char* kName = "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
  explicit Adoptium(const std::string& archive) {
    json::Json assets = json::Json::array(
        {{{"binary",
           {{"architecture", "x64"},
            {"image_type", "jre"},
            {"os", "linux"},
            {"package",
             {{"checksum", crypto::sha256Hex(archive)},
              {"link", server.url(std::string("/download/") + kName)},
              {"name", kName},
              {"size", archive.size()}}}}}}});
    server.serveBody("/v3/assets/latest/21/hotspot", assets.dump());
    server.serveBody(std::string("/download/") + kName, archive);
  }
  Result<fs::path> ensure(const fs::path& data) {
    pack::Downloader dl(*client, [](std::chrono::milliseconds) {});
    Endpoints endpoints;
    endpoints.adoptium = server.url("/");
    return ensureJava(dl, endpoints, data, 21, status);
  }
  fakes::FakeServer server;
  std::unique_ptr<net::HttpClient> client = net::makeHttpClient();
  Status status;
};

TEST(JavaTarGz, RuntimeRunsAndNothingLandsOutside) {
  support::Sandbox box{"java-tar"};
  const fs::path data = box / ".telvo";
  const std::string top = "jdk-21.0.5+11-jre/";
  const std::string archive = targz({
      {.name = top, .dir = true},
      {.name = top + "bin/java", .body = support::readFile(support::helperProgram("argv-recorder")), .mode = 0755},
      {.name = top + "lib/modules", .body = std::string(50000, 'm')},
      {.name = top + "legal/java.base/LICENSE", .body = "GPLv2 with the Classpath exception"},
      // How the real runtimes share their legal texts: a link inside.
      {.name = top + "legal/java.desktop/LICENSE", .link = "../java.base/LICENSE"},
      // Hostile members.
      {.name = pathString(box / "absolute-escape"), .body = "abs"},
      {.name = "../../dotdot-escape", .body = "dotdot"},
      {.name = top + "../../../dotdot-deep", .body = "deep"},
      {.name = top + "lib/out", .link = "../../../../../outside"},
      {.name = top + "lib/abs", .link = pathString(box.root())},
      {.name = top + "dot", .link = "."},
      {.name = top + "lib/through", .link = "../dot/../.."},  // inside by its letters, outside through "dot"
      {.name = top + "evil", .link = "../../.."},
      {.name = top + "evil/planted", .body = "through a link"},  // lands in a real folder, never through the link
  });

  Adoptium adoptium(archive);
  auto java = adoptium.ensure(data);
  ASSERT_TRUE(java) << java.error().message;
  const fs::path runtime = javaDir(data, 21);
  EXPECT_EQ(*java, runtime / "jdk-21.0.5+11-jre/bin/java");
  EXPECT_FALSE(fs::exists(data / "runtime/java.tar.gz"));

  auto child = platform::spawn(pathString(*java), {"--exit-3"});
  ASSERT_TRUE(child) << child.error().message;
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3);

  EXPECT_EQ(support::readFile(runtime / top / "legal/java.desktop/LICENSE"), "GPLv2 with the Classpath exception");
  EXPECT_EQ(support::readFile(runtime / top / "evil/planted"), "through a link");
  // Everything in the sandbox is the runtime, and every link in it stays.
  // (and the record that it was unpacked whole).
  for (const auto& rel : support::filesUnder(box.root()))
    EXPECT_TRUE(rel.starts_with(".telvo/runtime/java-21/" + top) || rel == ".telvo/runtime/java-21/telvo-unpacked")
        << rel;
  const fs::path canonRuntime = fs::canonical(runtime);
  std::set<std::string> links;
  for (fs::recursive_directory_iterator it(runtime), end; it != end; ++it) {
    if (!it->is_symlink()) continue;
    links.insert(it->path().lexically_relative(runtime).generic_string());
    const auto to = fs::weakly_canonical(it->path());
    EXPECT_FALSE(to.lexically_relative(canonRuntime).string().starts_with("..")) << it->path() << " -> " << to;
  }
  EXPECT_EQ(links, (std::set<std::string>{top + "dot", top + "legal/java.desktop/LICENSE"}));
}

// The launcher killed while the runtime unpacks, at the worst moment: its
// "java" written, the modules not yet. The next Play must not take the
// runtime for installed; it unpacks again, and the killed unpack's folder
// goes with the start-up clean-up.
TEST(JavaTarGz, UnpackKilledHalfWayIsRedone) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer ends a forked child that starts threads; the linux and
  // ASan runs cover this case.
  GTEST_SKIP() << "ThreadSanitizer cannot follow a fork that starts threads";
#endif
  support::Sandbox box{"java-tar-kill"};
  const fs::path data = box / ".telvo";
  const std::string archive = targz({
      {.name = "jre/bin/java", .body = support::readFile(support::helperProgram("argv-recorder")), .mode = 0755},
      {.name = "jre/lib/modules", .body = std::string(50000, 'm')},
  });
  Adoptium adoptium(archive);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::setReplaceHook([](platform::ReplaceMoment m, const fs::path& target) {
      if (m == platform::ReplaceMoment::Written && target.filename() == "modules") ::_exit(0);
    });
    auto client = net::makeHttpClient();
    pack::Downloader dl(*client, [](std::chrono::milliseconds) {});
    Endpoints endpoints;
    endpoints.adoptium = adoptium.server.url("/");
    Status status;
    (void)ensureJava(dl, endpoints, data, 21, status);
    ::_exit(3);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the unpack never reached the modules";
  // What an unpack in place used to leave: a runtime with java and no modules.
  support::writeFile(javaDir(data, 21) / "jre/bin/java", "#!/bin/sh\n");

  auto java = adoptium.ensure(data);
  ASSERT_TRUE(java) << java.error().message;
  EXPECT_EQ(support::readFile(javaDir(data, 21) / "jre/lib/modules"), std::string(50000, 'm'));
  EXPECT_EQ(support::readFile(*java), support::readFile(support::helperProgram("argv-recorder")));
  EXPECT_EQ(pack::removeStaleParts(Paths{data, data / "game", data / "cache"}), 1);  // the killed unpack's folder
  for (const auto& rel : support::filesUnder(data))
    EXPECT_TRUE(rel.starts_with("runtime/java-21/")) << rel;
}

// A damaged archive (here cut short, with the digest of what is served)
// gives libarchive's reason, and the runtime does not count as installed.
TEST(JavaTarGz, DamagedArchiveIsAnError) {
  support::Sandbox box{"java-tar-bad"};
  std::string noise(300000, '\0');
  crypto::randomBytes(noise.data(), noise.size());  // does not compress: the cut falls inside it
  const std::string whole = targz({{.name = "jre/lib/modules", .body = noise},
                                   {.name = "jre/bin/java", .body = "#!/bin/sh\n", .mode = 0755}});
  Adoptium adoptium(whole.substr(0, whole.size() / 2));
  auto java = adoptium.ensure(box / ".telvo");
  ASSERT_FALSE(java);
  EXPECT_TRUE(java.error().message.starts_with("архив ")) << java.error().message;
  EXPECT_NE(java.error().message.find("повреждён"), std::string::npos) << java.error().message;
  EXPECT_TRUE(findJava(box / ".telvo", 21, false).empty());
  for (const auto& rel : support::filesUnder(box / ".telvo/runtime/java-21"))
    EXPECT_FALSE(rel.ends_with(".part")) << rel;
}

}  // namespace
}  // namespace telvo::install
