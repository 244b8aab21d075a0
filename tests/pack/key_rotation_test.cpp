// SPDX-License-Identifier: MIT
// Moving a pack to a new signing key: launcher builds patched to trust the
// old key, both keys or the new key, each meeting the manifests of every
// stage of the move. The manifests are signed by `openssl dgst -sha256
// -sign` with two fixed keys, so that each build's verifier meets them.
#include <gtest/gtest.h>

#include <array>

#include "crypto/signature.hpp"
#include "fakes/fake_server.hpp"
#include "net/http_client.hpp"
#include "pack/manifest.hpp"
#include "pack/slot_patch.hpp"
#include "support/sandbox.hpp"

namespace telvo::pack {
namespace {

constexpr std::string_view kRotationOldKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE6fBkrCC6ivDnk40gBd1xaVdgTaEIOpqLlzGNMi7ZqgLGbH66g/iiZUs2FJQJlYKPlyndQ3TQxwnc"
    "mY+thPy9sA==";
constexpr std::string_view kRotationNewKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8TWY2QqiZViy4psGOlvINb36KysUrTgB3loQeJ/xSBmnOWc3SZuWoL1XHQU5P1XxUdeJxB/sDIWa"
    "Gscd5wmwUw==";

// A build's constant data as the linker lays it out: the three slots, each
// after the plain constant of its marker.
std::string rotationImage() {
  std::string img = "MZ";
  for (std::string_view marker : {kSlotMarker, kKeySlotMarker, kNextKeySlotMarker}) {
    std::string slot(marker);
    slot.resize(marker.size() + (marker == kSlotMarker ? kSlotValueSize : kKeySlotValueSize), '#');
    img += std::string(marker) + '\0' + std::string(8, '\0') + slot;
  }
  return img;
}

// A build patched as telvo-patch patches it; empty next: one key.
std::string rotationBuild(std::string_view key, std::string_view next) {
  std::string img = rotationImage();
  EXPECT_TRUE(patchSlot(img, "http://pack.example/pack/manifest.json"));
  EXPECT_TRUE(patchKey(img, key));
  EXPECT_TRUE(patchNextKey(img, next));
  return img;
}

struct RotationStage {
  const char* name;
  std::string manifest;
  std::string signature;  // base64
};

enum Build { OldOnly, Both, NewOnly };

TEST(KeyRotation, EveryBuildPlaysWhereItShould) {
  fakes::FakeServer server;
  auto client = net::makeHttpClient();
  const std::array<std::string, 3> builds = {rotationBuild(kRotationOldKey, ""),
                                             rotationBuild(kRotationOldKey, kRotationNewKey),
                                             rotationBuild(kRotationNewKey, "")};
  const char* buildNames[] = {"old key only", "both keys", "new key only"};

  // The operators' road: the build that trusts both keys goes out in a
  // manifest still signed with the old key; after a wait the pack is signed
  // with the new key; later a build that trusts only the new key goes out.
  const RotationStage stages[] = {
      {"before: old key", "{\"pack_version\":\"stage 0\",\"signed_at\":100}\n",
       "1utMhluJsiQDaf1ajl8B3H5X0MVJ/SIyXVx2wgPOzy6LxAl8tLnLBr3AkeCyKPNwFDDJhhcp6lYA7sPYUK88xQ=="},
      {"both-keys build out, old key", "{\"pack_version\":\"stage 1\",\"signed_at\":200}\n",
       "jFY9r14BvjrO+EoKGqmDXsFD9cwW2bbpRMW0nEja2d2l8fMl54dgTCGxYytYFakSivDkKgn1/YLRAn6c+Lur8Q=="},
      {"signed with the new key", "{\"pack_version\":\"stage 2\",\"signed_at\":300}\n",
       "EqYNYi4Buw+Q30RsynRmbxgK6Zrw6dWA6C0ZRiEk233YVh/sVHpMW9Y1YyffvbiWMFVKP6mo05qRffT+VPE7SA=="},
      {"new-key build out, new key", "{\"pack_version\":\"stage 3\",\"signed_at\":400}\n",
       "ackoab6LcDKHWAntNfQKZTdDF/hM9bp+Aym9T/kHufJ2HAgqV2TJtlvZRK+v+5KihYLXOQrU3ybles+6jfSn7g=="},
  };
  // Which build plays at which stage. A player still on the old-key build
  // once the pack is signed with the new key is refused: the guide's wait
  // is there to make that nobody.
  const bool plays[3][4] = {
      {true, true, false, false},  // old key only
      {true, true, true, true},    // both keys
      {false, false, true, true},  // new key only
  };
  // The build each stage publishes, which a player who plays takes.
  const Build published[4] = {OldOnly, Both, Both, NewOnly};

  const std::string refused =
      "подпись списка обновлений неверна — его могли подменить по дороге. Запуск остановлен: лаунчер не доверяет "
      "этому списку обновлений.";
  std::vector<std::unique_ptr<support::Sandbox>> folders;
  for (int b = 0; b < 3; ++b) folders.push_back(std::make_unique<support::Sandbox>("rotation"));
  support::Sandbox follower{"rotation"};
  Build followed = OldOnly;  // a player who takes every build as it is published

  auto fetchWith = [&](Build b, const std::filesystem::path& data) {
    const std::string& img = builds[b];
    auto key = slotKeyOf(img);
    auto next = slotNextKeyOf(img);
    EXPECT_TRUE(key && next);
    return fetchManifestFrom(*client, server.url("/pack/manifest.json"), buildTrust(data, *key, *next));
  };

  for (int s = 0; s < 4; ++s) {
    const RotationStage& stage = stages[s];
    server.serveBody("/pack/manifest.json", stage.manifest);
    server.serveBody("/pack/manifest.json.sig", *crypto::base64Decode(stage.signature));
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(std::string(buildNames[b]) + " at \"" + stage.name + "\"");
      auto m = fetchWith(static_cast<Build>(b), folders[b]->root());
      if (plays[b][s]) {
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_TRUE((*m)->Signed);
        EXPECT_EQ((*m)->PackVersion, "stage " + std::to_string(s));
      } else {
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message, refused);
      }
    }
    SCOPED_TRACE(std::string("the player who updates, on ") + buildNames[followed] + " at \"" + stage.name + "\"");
    auto m = fetchWith(followed, follower.root());
    ASSERT_TRUE(m) << m.error().message;
    followed = published[s];
  }
  EXPECT_EQ(followed, NewOnly);
}

// The build's trust is what its slots say: a build made before the second
// slot existed keeps one key, and a broken second key is not trusted.
TEST(KeyRotation, TrustComesFromTheSlots) {
  fakes::FakeServer server;
  auto client = net::makeHttpClient();
  support::Sandbox box{"rotation"};
  server.serveBody("/pack/manifest.json", "{\"pack_version\":\"stage 2\",\"signed_at\":300}\n");
  server.serveBody("/pack/manifest.json.sig",
                   *crypto::base64Decode("EqYNYi4Buw+Q30RsynRmbxgK6Zrw6dWA6C0ZRiEk233YVh/sVHpMW9Y1YyffvbiWMFVKP6mo05qRf"
                                         "fT+VPE7SA=="));
  const std::string stopped = " Запуск остановлен: лаунчер не доверяет этому списку обновлений.";
  struct Case {
    const char* name;
    std::string key, next;
    std::string error;  // empty: taken
  };
  const Case cases[] = {
      {"the new key in the second slot", std::string(kRotationOldKey), std::string(kRotationNewKey), ""},
      {"the new key in the first slot", std::string(kRotationNewKey), std::string(kRotationOldKey), ""},
      {"a second slot that holds no key", std::string(kRotationNewKey), "bm90IGEga2V5",
       "в лаунчер вшит неверный ключ подписи (запусти PUBLISH-UPDATE на сервере)." + stopped},
      {"the old key alone", std::string(kRotationOldKey), "",
       "подпись списка обновлений неверна — его могли подменить по дороге." + stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = fetchManifestFrom(*client, server.url("/pack/manifest.json"), buildTrust(box.root(), c.key, c.next));
    if (c.error.empty()) {
      EXPECT_TRUE(m) << m.error().message;
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message, c.error);
    }
  }

  // An older build: no second slot at all.
  std::string older = rotationImage();
  older.erase(older.find(kNextKeySlotMarker));
  ASSERT_TRUE(patchKey(older, kRotationOldKey));
  EXPECT_EQ(*slotNextKeyOf(older), "");
  EXPECT_TRUE(patchNextKey(older, ""));
  auto refused = patchNextKey(older, kRotationNewKey);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("no slot for a second key"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace telvo::pack
