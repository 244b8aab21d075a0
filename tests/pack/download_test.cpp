// SPDX-License-Identifier: MIT
// The download engine against the fault-injecting fake server, on whichever
// HTTP backend this platform builds (libcurl, or WinHTTP under Wine).
#include "pack/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/status.hpp"
#include "crypto/digest.hpp"
#include "fakes/fake_server.hpp"
#include "net/http_client.hpp"
#include "support/sandbox.hpp"
#include "support/system.hpp"

namespace telvo::pack {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;
using fakes::FakeRequest;
using fakes::FakeServer;
using std::chrono::milliseconds;
using std::chrono::seconds;

void put(const fs::path& p, std::string_view bytes) { support::writeFile(p, bytes); }

std::string slurp(const fs::path& p) { return support::readFile(p); }

// Part and temporary files left anywhere below dir.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : support::filesUnder(dir))
    if (f.ends_with(".part") || f.ends_with(".tmp")) out.push_back(f);
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string bytesOf(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 9)) & 0xff);
  return s;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = sandbox.root();
    setLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  void TearDown() override { setLogSink({}); }

  std::vector<milliseconds> takePauses() {
    std::lock_guard lk(mu);
    return std::exchange(pauses, {});
  }

  FakeServer server;
  std::unique_ptr<net::HttpClient> client = net::makeHttpClient();
  std::mutex mu;
  std::vector<milliseconds> pauses;
  Downloader dl{*client, [this](milliseconds d) {
                  std::lock_guard lk(mu);
                  pauses.push_back(d);
                }};
  std::vector<std::string> logs;  // filled under the log's own lock
  // A folder name outside ASCII: every path below goes through UTF-8.
  support::Sandbox sandbox{"загрузка"};
  fs::path dir;
};

TEST_F(Engine, FileSHA1) {
  put(dir / "empty", "");
  put(dir / "abc", "abc");
  fs::create_directories(dir / "folder");
  EXPECT_EQ(fileSHA1(dir / "empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(fileSHA1(dir / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(fileSHA1(dir / "missing"), "");
  EXPECT_EQ(fileSHA1(dir / "folder"), "");
}

TEST_F(Engine, DigestKnownAnswers) {
  struct Case {
    crypto::Algorithm alg;
    std::string input;
    std::string hex;
  };
  std::vector<Case> cases = {
      {crypto::Algorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {crypto::Algorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {crypto::Algorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {crypto::Algorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {crypto::Algorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {crypto::Algorithm::SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // More than one compression block, fed in uneven pieces below.
      {crypto::Algorithm::SHA256, std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    crypto::Digest d(c.alg);
    for (size_t at = 0; at < c.input.size(); at += 4099) d.update(std::string_view(c.input).substr(at, 4099));
    EXPECT_EQ(d.finishHex(), c.hex);
  }
  EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  put(dir / "abc", "abc");
  EXPECT_EQ(fileSHA256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fileSHA256(dir / "missing"), "");
}

// A job may name a SHA-256 as well as, or instead of, a SHA-1; each one named
// must hold, for the skip test and for a fetched body alike.
TEST_F(Engine, SHA256IsCheckedLikeSHA1) {
  const std::string genuine = bytesOf(70000, 3);
  const std::string sha1 = crypto::sha1Hex(genuine);
  const std::string sha256 = crypto::sha256Hex(genuine);
  const std::string other256 = crypto::sha256Hex("something else");
  struct Case {
    const char* name;
    std::string present;  // on disk before; "<none>" for no file
    std::string sha1, sha256;
    int requests;
    bool ok;
  };
  std::vector<Case> cases = {
      {"SHA-256 alone, fetched", "<none>", "", sha256, 1, true},
      {"SHA-256 in upper case", "<none>", "", upper(sha256), 1, true},
      {"both, fetched", "<none>", sha1, sha256, 1, true},
      {"SHA-256 mismatch", "old", "", other256, 4, false},
      {"SHA-1 holds, SHA-256 does not", "old", sha1, other256, 4, false},
      {"present with that SHA-256: skipped", genuine, "", sha256, 0, true},
      {"present with another content: fetched", "old", "", sha256, 1, true},
      {"present, SHA-1 holds but SHA-256 not: fetched, then refused", genuine, sha1, other256, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.serveBody("/runtime.zip", genuine);
    const fs::path dst = dir / "case" / "runtime.zip";
    fs::remove_all(dst.parent_path());
    if (c.present != "<none>") put(dst, c.present);
    auto r = dl.download(server.url("/runtime.zip"), dst, c.sha1, {}, c.sha256);
    EXPECT_EQ(server.total(), c.requests);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(slurp(dst), genuine);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "не удалось скачать runtime.zip: неверная контрольная сумма");
      EXPECT_EQ(fs::exists(dst), c.present != "<none>");
      if (c.present != "<none>") { EXPECT_EQ(slurp(dst), c.present); }
      EXPECT_FALSE(fs::exists(dir / "case" / "runtime.zip.part"));
    }
  }
}

// What one download does with each kind of server behaviour.
TEST_F(Engine, OneFileAgainstEveryServerBehaviour) {
  const std::string good = bytesOf(150000, 1);
  const std::string goodSHA = crypto::sha1Hex(good);
  const std::string old = "the old content";
  struct Case {
    const char* name;
    std::function<FakeReply(int n)> reply;  // n counts requests from 1
    std::string sha;
    bool ok;
    int requests;
    std::vector<milliseconds> pauses;
    std::string error;  // exact, with FILE for the URL
    ErrorKind kind = ErrorKind::Other;  // of the wrapped error
  };
  auto truncated = FakeReply::ok(good);
  truncated.truncateAfter = 70000;
  auto reset = FakeReply::ok(good);
  reset.resetAfter = 40000;
  auto slow = FakeReply::ok(good);
  slow.chunkDelay = milliseconds(5);
  auto chunked = FakeReply::ok(good);
  chunked.chunked = true;
  const std::vector<milliseconds> all = {seconds(2), seconds(4), seconds(6)};
  std::vector<Case> cases = {
      {"plain 200", [&](int) { return FakeReply::ok(good); }, goodSHA, true, 1, {}, ""},
      {"200 without a digest", [&](int) { return FakeReply::ok(good); }, "", true, 1, {}, ""},
      {"upper-case digest", [&](int) { return FakeReply::ok(good); }, upper(goodSHA), true, 1, {}, ""},
      {"chunked body", [&](int) { return chunked; }, goodSHA, true, 1, {}, ""},
      {"slow body", [&](int) { return slow; }, goodSHA, true, 1, {}, ""},
      {"redirect", [&](int n) { return n == 1 ? FakeReply::redirect("/file.bin?moved") : FakeReply::ok(good); },
       goodSHA, true, 2, {}, ""},
      {"two failures, then the body", [&](int n) { return n <= 2 ? FakeReply::code(503) : FakeReply::ok(good); },
       goodSHA, true, 3, {seconds(2), seconds(4)}, ""},
      {"404 stops at once", [](int) { return FakeReply::code(404, "no"); }, goodSHA, false, 1, {},
       "не удалось скачать file.bin: HTTP 404"},
      {"500 four times", [](int) { return FakeReply::code(500, "boom"); }, goodSHA, false, 4, all,
       "не удалось скачать file.bin: HTTP 500"},
      {"wrong digest", [](int) { return FakeReply::ok("not it"); }, goodSHA, false, 4, all,
       "не удалось скачать file.bin: неверная контрольная сумма"},
      {"truncated body", [&](int) { return truncated; }, goodSHA, false, 4, all, "", ErrorKind::Network},
      {"truncated body without a digest", [&](int) { return truncated; }, "", false, 4, all, "", ErrorKind::Network},
      {"reset mid-body", [&](int) { return reset; }, goodSHA, false, 4, all, "", ErrorKind::Network},
      {"redirect loop", [](int) { return FakeReply::redirect("/file.bin?again"); }, goodSHA, false, -1, all, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    logs.clear();
    takePauses();
    const fs::path dst = dir / "sub" / "file.bin";
    put(dst, old);
    std::atomic<int> n{0};
    server.route("/file.bin", [&](const FakeRequest&) { return c.reply(++n); });
    const std::string url = server.url("/file.bin");
    std::int64_t counted = 0;
    auto r = dl.download(url, dst, c.sha, [&](std::int64_t k) { counted += k; });

    EXPECT_EQ(r.ok(), c.ok) << (r ? "" : r.error().message);
    if (c.requests >= 0) { EXPECT_EQ(server.total(), c.requests); }
    EXPECT_EQ(takePauses(), c.pauses);
    if (c.ok) {
      EXPECT_TRUE(slurp(dst) == good);
      EXPECT_GE(counted, static_cast<std::int64_t>(good.size()));
      EXPECT_EQ(logs.size(), c.pauses.size());
    } else {
      // Whatever went wrong, the old file is still whole.
      EXPECT_EQ(slurp(dst), old);
      // Connection trouble stays recognisable; a 404 of one address does not
      // become the file's.
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_TRUE(r.error().message.starts_with("не удалось скачать file.bin: ")) << r.error().message;
      if (!c.error.empty()) { EXPECT_EQ(r.error().message, c.error); }
      // One log line per failed attempt, each naming the address.
      EXPECT_EQ(logs.size(), c.pauses.size() + 1);
      for (const auto& l : logs) EXPECT_TRUE(l.starts_with("download " + url + ": ")) << l;
    }
    for (const auto& q : server.requests()) EXPECT_EQ(q.header("User-Agent").value_or(""), "TELVO-Launcher/1.5.1");
    // Success or failure, no attempt leaves its partial file behind.
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

TEST_F(Engine, FailedDigestLeavesNoPartFile) {
  const fs::path dst = dir / "x.jar";
  put(dst, "old");
  server.serveBody("/x.jar", "tampered");
  auto r = dl.download(server.url("/x.jar"), dst, crypto::sha1Hex("genuine"));
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(dst), "old");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// The checked body replaces the destination in one step; when that step
// fails, what was there before is still there, and the error is the file
// system's.
TEST_F(Engine, DestinationThatCannotBeReplacedIsKept) {
  const fs::path dst = dir / "x.jar";
  put(dst / "keep.txt", "the player's file");
  const std::string body = "genuine";
  server.serveBody("/x.jar", body);
  auto r = dl.download(server.url("/x.jar"), dst, crypto::sha1Hex(body));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("не удалось скачать x.jar: rename ")) << r.error().message;
  EXPECT_EQ(slurp(dst / "keep.txt"), "the player's file");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  EXPECT_EQ(server.total(), 4);  // each attempt got the body and failed at the rename
}

TEST_F(Engine, EndlessBodyStopsAtTheLimit) {
  auto endless = FakeReply::ok(std::string(32 * 1024, 'e'));
  endless.endless = true;
  server.route("/endless", [&](const FakeRequest&) { return endless; });
  dl.bodyLimit = 1 << 20;
  const fs::path dst = dir / "endless.bin";
  auto r = dl.download(server.url("/endless"), dst, "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("larger than 1048576 bytes"), std::string::npos) << r.error().message;
  EXPECT_EQ(server.total(), 4);
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// A dropped connection: the next attempt asks for the rest and the digest
// still covers the whole file; a continuation that cannot be trusted is
// thrown away and the file fetched whole.
TEST_F(Engine, DroppedBodyContinuesWithRange) {
  const std::string big = bytesOf(size_t{64} << 20, 5);
  const std::string sha = crypto::sha1Hex(big);
  const size_t half = big.size() / 2;
  // The rest from the asked offset, with the given Content-Range start shift.
  auto rest = [&](const FakeRequest& q, long long shift, bool honour) {
    const auto range = q.header("Range");
    if (!range || !honour) return FakeReply::ok(big);
    const size_t from = std::stoull(range->substr(6));
    FakeReply r = FakeReply::code(206, big.substr(from));
    r.headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", static_cast<long long>(from) + shift,
                                               static_cast<long long>(big.size()) - 1 + shift, big.size())},
                 {"ETag", "\"v1\""}};
    return r;
  };
  struct Case {
    const char* name;
    long long shift;  // of the Content-Range's start against what was asked
    bool honour;      // the server answers Range at all
    int requests;
    std::vector<bool> ranged;  // which requests carried Range
  } cases[] = {
      {"continued with 206", 0, true, 2, {false, true}},
      {"Range ignored: 200 starts afresh", 0, false, 2, {false, true}},
      {"206 from elsewhere is not trusted", 1024, true, 3, {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    takePauses();
    std::atomic<int> n{0};
    server.route("/big.bin", [&](const FakeRequest& q) {
      if (++n == 1) {
        auto r = FakeReply::ok(big);
        r.headers = {{"ETag", "\"v1\""}};
        r.truncateAfter = half;
        return r;
      }
      return rest(q, c.shift, c.honour);
    });
    const fs::path dst = dir / "big.bin";
    fs::remove(dst);
    ASSERT_TRUE(dl.download(server.url("/big.bin"), dst, sha)) << c.name;
    EXPECT_EQ(fileSHA1(dst), sha);
    const auto reqs = server.requests();
    ASSERT_EQ(static_cast<int>(reqs.size()), c.requests);
    for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].header("Range").has_value(), c.ranged[i]) << i;
    // The continuation asks from where the partial file ends, for that content.
    EXPECT_EQ(reqs[1].header("If-Range").value_or(""), "\"v1\"");
    const size_t from = std::stoull(reqs[1].header("Range").value().substr(6));
    EXPECT_GT(from, 0u);
    EXPECT_LE(from, half);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

// A document trickled in never stalls, so only its own time limit ends it:
// all attempts together, which then stop, with the time-out's kind. A file
// that comes within the limit is taken as ever.
TEST_F(Engine, DocumentsEndWithinTheirTime) {
  const std::string doc(48 * 1024, 'v');
  server.route("/trickled.json", [&](const fakes::FakeRequest&) {
    fakes::FakeReply r = fakes::FakeReply::ok(doc);
    r.chunkDelay = std::chrono::milliseconds(800);  // between 16 KiB pieces
    return r;
  });
  const fs::path dst = dir / "version.json";
  const auto started = std::chrono::steady_clock::now();
  auto r = dl.downloadDocument(server.url("/trickled.json"), dst, crypto::sha1Hex(doc), std::chrono::milliseconds(1000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(server.count("/trickled.json"), 1);
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});

  auto whole = dl.downloadDocument(server.url("/trickled.json"), dst, crypto::sha1Hex(doc), std::chrono::seconds(20));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(slurp(dst), doc);
}

TEST_F(Engine, SkipTestNeedsNoNetwork) {
  const std::string content = "present";
  const fs::path dst = dir / "present.txt";
  put(dst, content);
  // No route: any request would be answered 404 and fail the download.
  EXPECT_TRUE(dl.download(server.url("/present.txt"), dst, upper(crypto::sha1Hex(content))));
  EXPECT_EQ(server.total(), 0);
  // Without a digest there is no skip test in download itself.
  EXPECT_FALSE(dl.download(server.url("/present.txt"), dst, ""));
  EXPECT_EQ(server.total(), 1);
}

TEST_F(Engine, NotFoundThenAlternate) {
  const std::string body = "from the mirror";
  server.route("/primary", [](const FakeRequest&) { return FakeReply::code(404); });
  server.route("/second", [](const FakeRequest&) { return FakeReply::code(404); });
  server.serveBody("/third", body);
  dlJob job{server.url("/primary"), dir / "lib.jar", crypto::sha1Hex(body), 0,
            {server.url("/second"), server.url("/third")}};
  auto r = dl.downloadJob({}, job);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(slurp(job.Dst), body);
  EXPECT_EQ(server.count("/primary"), 1);
  EXPECT_EQ(server.count("/second"), 1);
  EXPECT_EQ(server.count("/third"), 1);
  EXPECT_TRUE(takePauses().empty());
  std::vector<std::string> want = {
      "download " + job.URL + ": HTTP 404",
      "пробую запасной адрес " + job.Alt[0],
      "download " + job.Alt[0] + ": HTTP 404",
      "пробую запасной адрес " + job.Alt[1],
  };
  EXPECT_EQ(logs, want);

  // When every address fails, the last one's error is the result.
  server.route("/third", [](const FakeRequest&) { return FakeReply::code(500); });
  fs::remove(job.Dst);
  auto bad = dl.downloadJob({}, job);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "не удалось скачать lib.jar: HTTP 500");
}

class List : public Engine {
 protected:
  Status status;
  std::vector<dlJob> jobs;
  void addJob(const std::string& name, const std::string& body, bool withSize = true, bool withSHA = true) {
    server.serveBody("/" + name, body);
    jobs.push_back({server.url("/" + name), dir / "mods" / name, withSHA ? crypto::sha1Hex(body) : "",
                    withSize ? static_cast<std::int64_t>(body.size()) : 0, {}});
  }
};

TEST_F(List, FilesAlreadyInPlaceAreLeftOutFirst) {
  struct Case {
    const char* name;
    std::string present;  // content on disk before; "<none>" for no file
    std::string sha;      // "" or the digest of "good", maybe upper case
    std::int64_t size;
    int requests;
    bool statusTouched;
  };
  const std::string good = "good content";
  const std::string sha = crypto::sha1Hex(good);
  std::vector<Case> cases = {
      {"digest in upper case, file right", good, upper(sha), static_cast<std::int64_t>(good.size()), 0, false},
      {"digest, size unknown, file right", good, sha, 0, 0, false},
      {"no digest, file of any content", "whatever", "", 0, 0, false},
      {"no digest, empty file", "", "", 0, 0, false},
      // Kept by the filter for its size, then passed by download's own skip test.
      {"right digest, other size", good, sha, 999, 0, true},
      {"file stale", "stale", sha, 0, 1, true},
      {"file missing", "<none>", sha, 0, 1, true},
      {"no digest, file missing", "<none>", "", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.serveBody("/f", good);
    const fs::path dst = dir / "case" / "f.bin";
    fs::remove_all(dst.parent_path());
    if (c.present != "<none>") put(dst, c.present);
    status.set("before", 0.25);
    status.setDetail("untouched");
    auto r = dl.downloadAll({{server.url("/f"), dst, c.sha, c.size, {}}}, 4, status, "Обновляю моды");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(server.total(), c.requests);
    auto s = status.snapshot();
    if (c.statusTouched) {
      EXPECT_EQ(s.stage, "Обновляю моды");
      EXPECT_EQ(s.detail, "1 / 1 файлов");
    } else {
      EXPECT_EQ(s.stage, "before");
      EXPECT_EQ(s.detail, "untouched");
      EXPECT_EQ(s.progress, 0.25);
    }
  }
}

TEST_F(List, SHA256JobsAreFilteredByTheirDigest) {
  const std::string good = "the runtime";
  const std::string sha256 = crypto::sha256Hex(good);
  struct Case {
    const char* name;
    std::string present;
    std::int64_t size;
    int requests;
  };
  std::vector<Case> cases = {
      {"right content", good, static_cast<std::int64_t>(good.size()), 0},
      {"right content, size unknown", good, 0, 0},
      {"stale content", "stale", 0, 1},
      {"stale content of the right length", std::string(good.size(), 'x'), static_cast<std::int64_t>(good.size()), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.serveBody("/f", good);
    const fs::path dst = dir / "case" / "f.zip";
    fs::remove_all(dst.parent_path());
    put(dst, c.present);
    dlJob job{server.url("/f"), dst, "", c.size, {}};
    job.SHA256 = upper(sha256);
    auto r = dl.downloadAll({job}, 1, status, "Скачиваю Java 21");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(server.total(), c.requests);
    EXPECT_EQ(slurp(dst), good);
  }
}

TEST_F(List, ThirdOfTenFailsWithOneWorker) {
  for (int i = 1; i <= 10; ++i) addJob("f" + std::to_string(i), bytesOf(1000 + i, i));
  server.route("/f3", [](const FakeRequest&) { return FakeReply::code(404); });
  auto r = dl.downloadAll(jobs, 1, status, "Скачиваю Minecraft 1.21.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "не удалось скачать f3: HTTP 404");
  auto s = status.snapshot();
  EXPECT_EQ(s.stage, "Скачиваю Minecraft 1.21.1");
  EXPECT_EQ(s.detail, "3 / 10 файлов");
  EXPECT_TRUE(fs::exists(jobs[0].Dst));
  EXPECT_TRUE(fs::exists(jobs[1].Dst));
  for (int i = 4; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(server.count("/f" + std::to_string(i)), 0);
    EXPECT_FALSE(fs::exists(jobs[i - 1].Dst));
  }
  // Finished files count on the next run: only the rest is fetched.
  server.reset();
  for (int i = 1; i <= 10; ++i) server.serveBody("/f" + std::to_string(i), bytesOf(1000 + i, i));
  ASSERT_TRUE(dl.downloadAll(jobs, 1, status, "again"));
  EXPECT_EQ(server.count("/f1"), 0);
  EXPECT_EQ(server.count("/f3"), 1);
  EXPECT_EQ(server.total(), 8);
  EXPECT_EQ(status.snapshot().detail, "8 / 8 файлов");
}

TEST_F(List, ProgressByBytesOrByFiles) {
  struct Case {
    const char* name;
    bool withSize;
  };
  for (const auto& c : std::vector<Case>{{"sizes known", true}, {"all sizes 0", false}}) {
    SCOPED_TRACE(c.name);
    jobs.clear();
    server.reset();
    fs::remove_all(dir / "mods");
    for (int i = 0; i < 40; ++i) addJob("m" + std::to_string(i) + ".jar", bytesOf(5000 + 997 * i, i), c.withSize);
    auto r = dl.downloadAll(jobs, 6, status, "Обновляю моды");
    ASSERT_TRUE(r) << r.error().message;
    auto s = status.snapshot();
    EXPECT_EQ(s.detail, "40 / 40 файлов");
    EXPECT_DOUBLE_EQ(s.progress, 1.0);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(slurp(jobs[i].Dst) == bytesOf(5000 + 997 * i, i));
  }
}

TEST_F(List, RetriedBytesCountAgain) {
  const std::string body = bytesOf(200000, 9);
  std::atomic<int> n{0};
  server.route("/big.bin", [&](const FakeRequest&) {
    auto r = FakeReply::ok(body);
    if (++n == 1) r.resetAfter = 100000;
    return r;
  });
  jobs.push_back({server.url("/big.bin"), dir / "big.bin", crypto::sha1Hex(body), static_cast<std::int64_t>(body.size()), {}});
  ASSERT_TRUE(dl.downloadAll(jobs, 1, status, "Обновляю лаунчер"));
  EXPECT_EQ(server.total(), 2);
  EXPECT_EQ(takePauses(), std::vector<milliseconds>{seconds(2)});
  EXPECT_GT(status.snapshot().progress, 1.0);
}

TEST_F(List, OneDestinationTwiceIsNeverWrittenTwiceAtOnce) {
  const std::string body = bytesOf(300000, 3);
  auto slow = FakeReply::ok(body);
  slow.chunkDelay = milliseconds(10);
  server.route("/a/lib.jar", [&](const FakeRequest&) { return slow; });
  server.route("/b/lib.jar", [&](const FakeRequest&) { return slow; });
  const fs::path dst = dir / "libraries" / "lib.jar";
  jobs = {{server.url("/a/lib.jar"), dst, crypto::sha1Hex(body), 0, {}},
          {server.url("/b/lib.jar"), dir / "libraries" / "." / "lib.jar", crypto::sha1Hex(body), 0, {}}};
  auto r = dl.downloadAll(jobs, 8, status, "Скачиваю Minecraft 1.21.1");
  ASSERT_TRUE(r) << r.error().message;
  // The second job ran after the first and found the file in place.
  EXPECT_EQ(server.total(), 1);
  EXPECT_EQ(server.count("/a/lib.jar"), 1);
  EXPECT_EQ(status.snapshot().detail, "2 / 2 файлов");
  EXPECT_TRUE(slurp(dst) == body);
}

TEST_F(List, ManyFilesOnManyWorkers) {
  for (int i = 0; i < 300; ++i) addJob("assets/" + std::to_string(i % 7) + "/" + std::to_string(i), bytesOf(i * 37 % 5000, i));
  auto r = dl.downloadAll(jobs, 16, status, "Скачиваю звуки и текстуры");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.total(), 300);
  EXPECT_EQ(status.snapshot().detail, "300 / 300 файлов");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(fileSHA1(jobs[i].Dst), jobs[i].SHA) << i;
}

// What a killed launcher leaves behind is removed at the next start, but
// only in the folders the launcher writes and only under its own names:
// nothing of the player's is looked at, whatever it is called.
TEST(StaleParts, OnlyOursOnlyWhereWeWriteOnlyWhenTheWriterIsGone) {
  support::Sandbox box{"остатки"};
  const Paths paths{box / "data", box / "data/game", box / "data/cache"};
  const std::string dead = "3999999996";  // no such process
  // Another process that surely runs: init on POSIX; under Wine no process
  // outside the test's own can be named, so there this process stands in.
  const std::string self = std::to_string(platform::processId());
  const std::string running = support::kWindows ? self : "1";
  struct Case {
    std::string rel;  // below the data folder; a trailing '/' makes a folder
    bool removed;
  };
  const std::vector<Case> cases = {
      {"launcher.json." + dead + ".1.tmp", true},
      {"launcher.json." + running + ".1.tmp", false},
      {"launcher.json." + self + ".1.tmp", false},
      {"TELVO.new.exe.part", true},  // an older launcher's, named without its writer
      {"cache/archives/abc.zip." + dead + ".2.part", true},
      {"runtime/java-21." + dead + ".3.tmp/bin/java", true},
      {"game/libraries/org/x/x.jar." + dead + ".4.part", true},
      {"game/versions/v/natives/x.dll." + dead + ".5.part", true},
      {"game/assets/objects/ab/abcd." + dead + ".6.part", true},
      {"game/servers.dat." + dead + ".7.tmp", true},
      {"game/config/iris.properties." + dead + ".8.tmp", true},
      // The player's.
      {"game/saves/MyWorld/notes.part", false},
      {"game/saves/MyWorld/level.dat." + dead + ".9.tmp", false},
      {"game/mods/pack-file.1.2.tmp", false},
      {"game/mods/pack-file." + dead + ".2.tmp", false},
      {"game/screenshots/x.png." + dead + ".1.part", false},
      {"game/notes." + dead + ".1.tmp", false},
      {"game/config/mine.cfg." + dead + ".1.tmp", false},
  };
  for (const Case& c : cases) support::writeFile(paths.data / u8path(c.rel), "x");
  // However old: a folder of the player's is never ours.
  fs::last_write_time(paths.game / "mods" / "pack-file.1.2.tmp",
                      fs::file_time_type::clock::now() - std::chrono::hours(48));

  EXPECT_EQ(removeStaleParts(paths), 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(fs::exists(paths.data / u8path(c.rel)), !c.removed);
  }
  EXPECT_FALSE(fs::exists(paths.data / "runtime" / ("java-21." + dead + ".3.tmp")));

  // Beside files that are about to be written, only those files' parts:
  // the dead writer's and the day-old one (a process id given out again),
  // not a running writer's fresh one nor another file's.
  support::writeFile(paths.game / "mods" / ("pack-file." + running + ".3.tmp"), "x");
  support::writeFile(paths.game / "mods" / ("mine.jar." + dead + ".1.part"), "x");
  EXPECT_EQ(removeStalePartsOf(paths.game / "mods", {"pack-file"}), 2);
  EXPECT_EQ(support::filesUnder(paths.game / "mods"),
            (std::set<std::string>{"pack-file." + running + ".3.tmp", "mine.jar." + dead + ".1.part"}));
}

}  // namespace
}  // namespace telvo::pack
