// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "net/http_client.hpp"
#include "pack/manifest.hpp"
#include "crypto/digest.hpp"
#include "crypto/signature.hpp"
#include "support/log_capture.hpp"
#include "support/sandbox.hpp"

namespace telvo::pack {
namespace {

using fakes::FakeReply;
using fakes::FakeServer;

std::string slotWith(std::string_view value, bool marker = true) {
  std::string s = marker ? std::string(kSlotMarker) : "";
  s += value;
  if (s.size() > kSlotSize) s.resize(kSlotSize);
  s.resize(kSlotSize, '#');
  return s;
}

TEST(ManifestSlot, AddressIsFoundWhateverThePadding) {
  const std::string a = "http://pack.example:8100/p.json";
  struct Case {
    const char* name;
    std::string slot;
    std::string want;
  };
  std::string nulPad = slotWith(a);
  std::fill(nulPad.begin() + kSlotMarker.size() + a.size(), nulPad.end(), '\0');
  std::string spacePad = slotWith(a);
  std::fill(spacePad.begin() + kSlotMarker.size() + a.size(), spacePad.end(), ' ');
  std::string mixed = slotWith(a);
  for (size_t i = kSlotMarker.size() + a.size(); i < kSlotSize; ++i) mixed[i] = "# \0"[i % 3];
  std::vector<Case> cases = {
      {"hash padding", slotWith(a), a},
      {"NUL padding", nulPad, a},
      {"blank padding", spacePad, a},
      {"mixed padding", mixed, a},
      {"blanks around the address", slotWith("  " + a + "  "), a},
      {"marker overwritten", slotWith(a, false), a},
      {"nothing but padding", slotWith(""), ""},
      {"tab and line break trimmed", slotWith("\t" + a + "\n"), a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.slot.size(), kSlotSize);
    EXPECT_EQ(manifestURLFrom(c.slot), c.want);
  }
}

TEST(ManifestSlot, BuiltInDefaultIsReadAtRunTime) {
  EXPECT_EQ(manifestURL(), TELVO_DEFAULT_MANIFEST_URL);
}

class ManifestFetch : public ::testing::Test {
 protected:
  FakeServer server;
  std::unique_ptr<net::HttpClient> client = net::makeHttpClient();
};

TEST_F(ManifestFetch, DecodesFieldsAndDefaults) {
  struct Case {
    const char* name;
    std::string body;
    int javaMajor;
  };
  std::vector<Case> cases = {
      {"java_major missing", R"({"minecraft":"1.21.1"})", 21},
      {"java_major zero", R"({"minecraft":"1.21.1","java_major":0})", 21},
      {"java_major 17", R"({"minecraft":"1.21.1","java_major":17})", 17},
      {"unknown keys ignored", R"({"minecraft":"1.21.1","shiny":{"x":[1,2]},"java_major":null})", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serveBody("/pack/manifest.json", c.body);
    auto m = fetchManifestFrom(*client, server.url("/pack/manifest.json"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ((*m)->Minecraft, "1.21.1");
    EXPECT_EQ((*m)->JavaMajor, c.javaMajor);
  }
}

TEST_F(ManifestFetch, FullDocument) {
  server.serveBody("/m.json", R"({
    "pack_version":"s1-7","minecraft":"1.21.1","neoforge":"21.1.77","server":"play.telvo.example:25565",
    "server_name":"Тэлво","news":"<b>новости</b>","map_url":"http://map.example/","wiki_url":"http://w/wiki.md",
    "java_major":21,"strict_dirs":["mods","config/x"],"lite_skip":["iris"],
    "files":[{"path":"mods/a.jar","sha1":"ABCDEF","size":12,"url":"http://x/a.jar","mode":"once"},
             {"path":"b","size":0}],
    "launcher":{"version":"1.6.0","url":"http://x/TELVO.exe","sha1":"00ff"}})");
  auto m = fetchManifestFrom(*client, server.url("/m.json"));
  ASSERT_TRUE(m) << m.error().message;
  const Manifest& g = **m;
  EXPECT_EQ(g.PackVersion, "s1-7");
  EXPECT_EQ(g.NeoForge, "21.1.77");
  EXPECT_EQ(g.Server, "play.telvo.example:25565");
  EXPECT_EQ(g.ServerName, "Тэлво");
  EXPECT_EQ(g.News, "<b>новости</b>");
  EXPECT_EQ(g.MapURL, "http://map.example/");
  EXPECT_EQ(g.WikiURL, "http://w/wiki.md");
  EXPECT_EQ(g.StrictDirs, (std::vector<std::string>{"mods", "config/x"}));
  EXPECT_EQ(g.LiteSkip, (std::vector<std::string>{"iris"}));
  ASSERT_EQ(g.Files.size(), 2u);
  EXPECT_EQ(g.Files[0].Path, "mods/a.jar");
  EXPECT_EQ(g.Files[0].SHA1, "ABCDEF");
  EXPECT_EQ(g.Files[0].Size, 12);
  EXPECT_EQ(g.Files[0].URL, "http://x/a.jar");
  EXPECT_EQ(g.Files[0].Mode, "once");
  EXPECT_EQ(g.Files[1].Path, "b");
  EXPECT_EQ(g.Launcher.Version, "1.6.0");
  EXPECT_EQ(g.Launcher.URL, "http://x/TELVO.exe");
  EXPECT_EQ(g.Launcher.SHA1, "00ff");
}

TEST_F(ManifestFetch, FailuresAreWrapped) {
  const std::string prefix = "не удалось получить список обновлений: ";
  struct Case {
    const char* name;
    FakeReply reply;
    std::string wantInner;  // empty: only the prefix is checked
  };
  std::vector<Case> cases = {
      {"server error", FakeReply::code(500, "boom"), "HTTP 500: " + server.url("/m.json")},
      {"not found", FakeReply::code(404), "HTTP 404: " + server.url("/m.json")},
      {"size as a string", FakeReply::ok(R"({"files":[{"path":"a","size":"12"}]})"), ""},
      {"fractional size", FakeReply::ok(R"({"files":[{"path":"a","size":1.5}]})"), ""},
      {"java_major as text", FakeReply::ok(R"({"java_major":"21"})"), ""},
      {"files not a list", FakeReply::ok(R"({"files":{}})"), ""},
      {"launcher not an object", FakeReply::ok(R"({"launcher":"1.6"})"), ""},
      {"document is a list", FakeReply::ok(R"([1,2])"), ""},
      {"malformed JSON", FakeReply::ok(R"({"minecraft":)"), ""},
      {"truncated body", [] {
         auto r = FakeReply::ok(R"({"minecraft":"1.21.1","news":"long enough to be cut"})");
         r.truncateAfter = 10;
         return r;
       }(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/m.json", [r = c.reply](const fakes::FakeRequest&) { return r; });
    auto m = fetchManifestFrom(*client, server.url("/m.json"));
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message.starts_with(prefix)) << m.error().message;
    if (!c.wantInner.empty()) { EXPECT_EQ(m.error().message, prefix + c.wantInner); }
  }
}

TEST_F(ManifestFetch, FollowsRedirectAndSendsHeaders) {
  FakeServer other;
  other.serveBody("/final.json", R"({"minecraft":"1.21.1"})");
  server.route("/m.json", [&](const fakes::FakeRequest&) { return FakeReply::redirect(other.url("/final.json")); });
  auto m = fetchManifestFrom(*client, server.url("/m.json"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ((*m)->Minecraft, "1.21.1");
  auto reqs = other.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "TELVO-Launcher/1.5.1");
  EXPECT_EQ(reqs[0].header("Cache-Control").value_or(""), "no-cache");
}

TEST_F(ManifestFetch, EmptySlotFailsWithoutNetwork) {
  auto m = fetchManifestFrom(*client, manifestURLFrom(slotWith("")));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "в лаунчер не вшит адрес обновлений (запусти PUBLISH-UPDATE на сервере)");
  EXPECT_EQ(server.total(), 0);
}

TEST_F(ManifestFetch, ConnectionRefusedIsWrapped) {
  std::string dead;
  {
    FakeServer gone;
    dead = gone.url("/m.json");
  }
  auto m = fetchManifestFrom(*client, dead);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message.starts_with("не удалось получить список обновлений: ")) << m.error().message;
}

// A manifest signed by `openssl dgst -sha256 -sign` (the same vector as the
// verifier's own test), so that each build's verifier meets it here too.
constexpr std::string_view kSignedManifest = "{\"pack_version\":\"1\"}\n";
constexpr std::string_view kSigningKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE9XYMzQpQq6RNaLctes8Kv4eifNiKi0nFLCrWyj5p65XJ9fOU0fxOcu9uu3V0yrsVt2EDSyZ5bbjax8tC"
    "ViExGg==";
const std::string kSignature = *crypto::base64Decode(
    "D5xVW3zCUgCNpKckBbhYOQKV0b/V0HmSuh0llaF+wcy8YIEpXPYDg2YkGpRYsVCJc64Yw40ti9xMD960zPbSMA==");

TEST_F(ManifestFetch, SignedManifestIsCheckedBeforeItIsRead) {
  support::Sandbox box{"подпись"};
  const ManifestTrust trust = buildTrust(box.root(), std::string(kSigningKey));
  server.serveBody("/m.json", std::string(kSignedManifest));
  server.serveBody("/m.json.sig", kSignature);
  auto m = fetchManifestFrom(*client, server.url("/m.json"), trust);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE((*m)->Signed);
  EXPECT_EQ((*m)->PackVersion, "1");
  const std::string record = "0 " + crypto::sha256Hex(kSignedManifest) + "\n";
  EXPECT_EQ(support::readFile(box / "manifest-signed-at"), record);

  const std::string stopped = " Запуск остановлен: лаунчер не доверяет этому списку обновлений.";
  struct Case {
    std::string name;
    std::string manifest, signature, key, accepted;
    std::string error;
  };
  const Case cases[] = {
      {"one byte changed", "{\"pack_version\":\"2\"}\n", kSignature, std::string(kSigningKey), "",
       "подпись списка обновлений неверна — его могли подменить по дороге." + stopped},
      {"signature cut short", std::string(kSignedManifest), kSignature.substr(0, 63), std::string(kSigningKey), "",
       "подпись списка обновлений повреждена." + stopped},
      // Only 65 bytes of it are read.
      {"signature too long", std::string(kSignedManifest), kSignature + std::string(1 << 20, 'x'),
       std::string(kSigningKey), "", "подпись списка обновлений повреждена." + stopped},
      {"replayed: older than the accepted", std::string(kSignedManifest), kSignature, std::string(kSigningKey), "5\n",
       "список обновлений старее уже полученного — это может быть подмена старой копией." + stopped},
      {"a build key that is no key", std::string(kSignedManifest), kSignature, "bm90IGEga2V5", "",
       "в лаунчер вшит неверный ключ подписи (запусти PUBLISH-UPDATE на сервере)." + stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serveBody("/m.json", c.manifest);
    server.serveBody("/m.json.sig", c.signature);
    if (!c.accepted.empty()) support::writeFile(box / "manifest-signed-at", c.accepted);
    auto refused = fetchManifestFrom(*client, server.url("/m.json"), buildTrust(box.root(), c.key));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.error);
  }
  // The record only moves forward.
  EXPECT_EQ(support::readFile(box / "manifest-signed-at"), "5\n");
}

// Manifests built with a fixed SOURCE_DATE_EPOCH share one signing time: at
// an equal time only the bytes already accepted pass, so an older build of
// that time cannot come back.
TEST_F(ManifestFetch, AnEqualSigningTimeNeedsTheSameBytes) {
  support::Sandbox box{"повтор"};
  server.serveBody("/m.json", std::string(kSignedManifest));
  server.serveBody("/m.json.sig", kSignature);
  const std::string same = crypto::sha256Hex(kSignedManifest);
  const std::string other = crypto::sha256Hex("{\"pack_version\":\"0\"}\n");
  const std::string refusal =
      "список обновлений подписан в то же время, что и уже полученный, но отличается от него — это может быть "
      "подмена старой копией. Запуск остановлен: лаунчер не доверяет этому списку обновлений.";
  const std::string older =
      "список обновлений старее уже полученного — это может быть подмена старой копией. Запуск остановлен: лаунчер "
      "не доверяет этому списку обновлений.";
  struct Case {
    std::string name, accepted, error, recordAfter;  // error empty: taken
  };
  const std::vector<Case> cases = {
      {"never accepted one", "", "", "0 " + same + "\n"},
      {"the same bytes again", "0 " + same + "\n", "", "0 " + same + "\n"},
      {"other bytes at the same time", "0 " + other + "\n", refusal, "0 " + other + "\n"},
      {"an older launcher's record: the time alone", "0\n", "", "0 " + same + "\n"},
      {"signed earlier than the accepted", "1 " + same + "\n", older, "1 " + same + "\n"},
      {"signed later than the accepted", "-1 " + other + "\n", "", "0 " + same + "\n"},
      {"a record that cannot be read", "0 xyz\n", "", "0 " + same + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(box / "manifest-signed-at");
    if (!c.accepted.empty()) support::writeFile(box / "manifest-signed-at", c.accepted);
    auto m = fetchManifestFrom(*client, server.url("/m.json"), buildTrust(box.root(), std::string(kSigningKey)));
    if (c.error.empty()) {
      EXPECT_TRUE(m) << m.error().message;
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message, c.error);
    }
    EXPECT_EQ(support::readFile(box / "manifest-signed-at"), c.recordAfter);
  }
}

TEST_F(ManifestFetch, UnsignedBuildTakesTheManifestAndSaysSoOnce) {
  support::LogCapture log;
  server.serveBody("/m.json", std::string(kSignedManifest));
  for (int i = 0; i < 2; ++i) {
    auto m = fetchManifestFrom(*client, server.url("/m.json"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_FALSE((*m)->Signed);
  }
  EXPECT_EQ(server.count("/m.json.sig"), 0);
  const std::string text = log.text();
  const std::string line = "this build has no pack key; the pack is not signed";
  // Said at most once per process (an earlier test may have said it).
  const size_t first = text.find(line);
  EXPECT_TRUE(first == std::string::npos || text.find(line, first + 1) == std::string::npos);
  EXPECT_EQ(packKey(), TELVO_PACK_KEY);
}

TEST(ManifestSlot, KeySlotValue) {
  std::string slot = std::string(kKeySlotMarker) + std::string(kSigningKey);
  slot.resize(kKeySlotSize, '#');
  EXPECT_EQ(slotValue(slot, kKeySlotMarker), kSigningKey);
  EXPECT_EQ(slotValue(std::string(kKeySlotMarker) + std::string(kKeySlotValueSize, '#'), kKeySlotMarker), "");
}

}  // namespace
}  // namespace telvo::pack
