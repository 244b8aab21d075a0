// SPDX-License-Identifier: MIT
#include "pack/slot_patch.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "pack/authenticode.hpp"
#include "pack/manifest.hpp"
#include "support/authenticode.hpp"
#include "support/sandbox.hpp"

namespace telvo::pack {
namespace {

// An image as the linker lays it out: the comparison constant (a C string)
// may come first, then other data, then the slot.
std::string imageWithSlot(std::string_view value, bool constantFirst) {
  // The value is followed by '#' up to kSlotSize, so an empty value gives a slot that is all
  // filler after its marker. The resize would also cut an overlong value without complaint, so
  // callers pass one that fits.
  std::string slot = std::string(kSlotMarker) + std::string(value);
  slot.resize(kSlotSize, '#');
  // The constant carries the same marker as the slot. What sets it apart is the next byte: a NUL
  // here, the value or '#' filler in the slot.
  std::string constant = std::string(kSlotMarker) + '\0' + "other strings\0";
  std::string img = "MZ" + std::string(100, '\x90');
  // The zeros keep the bytes after the constant from looking like filler or an address. With the
  // constant first, a search that stopped at the first marker would land here; in the other order
  // the slot starts at offset 102, right behind the "MZ" and its 100 bytes.
  if (constantFirst) img += constant + std::string(300, '\0');
  img += slot;
  if (!constantFirst) img += std::string(8, '\0') + constant;
  img += std::string(64, '\xcc');
  return img;
}

TEST(SlotPatch, PatchesTheSlotNotTheConstant) {
  for (bool constantFirst : {true, false}) {
    SCOPED_TRACE(constantFirst ? "constant first" : "slot first");
    std::string img = imageWithSlot("http://127.0.0.1:8100/pack/manifest.json", constantFirst);
    // patchSlot edits the string in place, so a copy is kept to compare with afterwards.
    const std::string before = img;
    ASSERT_TRUE(patchSlot(img, "https://telvo.example/pack/manifest.json"));
    EXPECT_EQ(img.size(), before.size());
    auto pos = findSlot(img);
    ASSERT_TRUE(pos) << pos.error().message;
    // findSlot returns the offset of the marker, not of the value, and manifestURLFrom takes the
    // whole slot, marker included, and drops the filler.
    EXPECT_EQ(manifestURLFrom(std::string_view(img).substr(*pos, kSlotSize)),
              "https://telvo.example/pack/manifest.json");
    // Everything outside the value area is untouched.
    size_t v = *pos + kSlotMarker.size();
    // The bytes up to v include the slot's own marker, which has to survive or the build could not
    // be patched a second time.
    EXPECT_EQ(img.substr(0, v), before.substr(0, v));
    // With the constant behind the slot, this tail holds it too, so a patch written over the wrong
    // marker shows up in both loop orders.
    EXPECT_EQ(img.substr(v + kSlotValueSize), before.substr(v + kSlotValueSize));
  }
}

TEST(SlotPatch, RefusesWhatCannotBeStored) {
  std::string img = imageWithSlot("http://a/", true);
  // One image serves all the cases, so each refusal must leave it as it was for the next case to
  // start from the same bytes.
  const std::string before = img;
  struct Case {
    const char* name;
    std::string url;
  };
  std::vector<Case> cases = {
      {"too long", "http://x/" + std::string(kSlotValueSize, 'a')},
      {"empty", ""},
      {"blank inside", "http://a b/"},
      {"hash inside", "http://a/#frag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(patchSlot(img, c.url));
    EXPECT_EQ(img, before);
  }
  // The largest address that fits: 9 characters plus kSlotValueSize - 9. No filler is left after
  // it, so reading it back must end at the edge of the slot rather than count on finding a '#'.
  std::string exact = "http://x/" + std::string(kSlotValueSize - 9, 'a');
  EXPECT_TRUE(patchSlot(img, exact));
  EXPECT_EQ(manifestURLFrom(std::string_view(img).substr(*findSlot(img), kSlotSize)), exact);
}

TEST(SlotPatch, ImageWithoutSlotOrWithTwo) {
  // Only the comparison constant is present. The 400 bytes after it give a careless search
  // something to take for a value, but the NUL behind the marker rules it out.
  std::string none = "MZ" + std::string(kSlotMarker) + '\0' + std::string(400, 'x');
  EXPECT_FALSE(findSlot(none));
  // Each half has one slot and one constant. Two slots are an error rather than a choice of the
  // first, since patching one would leave the other with its old address.
  std::string two = imageWithSlot("http://a/", false) + imageWithSlot("http://b/", false);
  EXPECT_FALSE(findSlot(two));
}

TEST(SlotPatch, PublishedAddressMustNameAnHttpManifest) {
  struct Case {
    const char* url;
    const char* error;  // empty: accepted
  } cases[] = {
      {"http://pack.example.org:8100/pack/manifest.json", ""},
      {"https://pack.example.org/pack/manifest.json", ""},
      {"https://pack.example.org/pack/manifest.json?v=2", ""},
      {"pack.example.org/pack/manifest.json", "must start with http:// or https://"},
      {"ftp://pack.example.org/pack/manifest.json", "must start with http:// or https://"},
      {"HTTP://pack.example.org/pack/manifest.json", "must start with http:// or https://"},
      {"http:///pack/manifest.json", "names no host"},
      {"http://", "names no host"},
      {"http://pack.example.org/pack/", "ending in .json"},
      {"http://pack.example.org", "ending in .json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = checkManifestAddress(c.url);
    // An empty string starts with its terminating NUL, so this tests for "accepted".
    if (!*c.error) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

TEST(SlotPatch, ShowsAddressAndVersionOfABuild) {
  // The format string "TELVO-Launcher/%s" comes first on purpose: the version search must pass
  // over it and go on to the text with real digits.
  std::string img = imageWithSlot("http://a/pack/manifest.json", true) + "TELVO-Launcher/%s" + '\0' +
                    "TELVO-Launcher/1.6.0" + '\0';
  EXPECT_EQ(*slotAddressOf(img), "http://a/pack/manifest.json");
  EXPECT_EQ(*launcherVersionOf(img), "1.6.0");
  EXPECT_EQ(*slotKeyOf(img), "");  // no key slot at all: an older build
  // A slot that is present but unset reads as an empty address, which is a success; a version that
  // cannot be found is an error.
  std::string unset = imageWithSlot("", true);
  EXPECT_EQ(*slotAddressOf(unset), "");
  EXPECT_FALSE(launcherVersionOf(unset));
  EXPECT_FALSE(launcherVersionOf(img + "TELVO-Launcher/1.5.1" + '\0'));  // two builds glued together
}

TEST(SlotPatch, UnreadableBuildSaysWhy) {
  support::Sandbox box{"slot-read"};
  auto missing = readExecutable(box / "TELVO.exe");
  ASSERT_FALSE(missing);
  // The reason follows the name (its wording is the system's).
  const std::string named = "cannot read " + pathString(box / "TELVO.exe") + ": ";
  EXPECT_TRUE(missing.error().message.starts_with(named)) << missing.error().message;
  // The system's wording varies, so the test asks only for more than three characters after the
  // prefix.
  EXPECT_GT(missing.error().message.size(), named.size() + 3) << missing.error().message;
  auto folder = patchExecutable(box.root(), "http://a/pack/manifest.json");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find("it is a folder"), std::string::npos) << folder.error().message;
}

constexpr std::string_view kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE9XYMzQpQq6RNaLctes8Kv4eifNiKi0nFLCrWyj5p65XJ9fOU0fxOcu9uu3V0yrsVt2EDSyZ5bbjax8tC"
    "ViExGg==";

// A PE32+ image as the linker lays it out (headers, then data with both
// slots and their comparison constants), optionally with a certificate table
// at its end as a signing tool appends it.
std::string peImage(bool signedImage) {
  // The first 0x200 bytes stand for the headers; whatever is appended later counts as data.
  std::string img(0x200, '\0');
  img[0] = 'M';
  img[1] = 'Z';
  // The field at 0x3c gives the offset of the PE signature, here 0x80. The 4-byte signature and
  // the 20-byte file header follow, so the optional header starts at 0x80 + 4 + 20 = 0x98.
  img[0x3c] = '\x80';
  // The length is given explicitly because a string built from the bare literal would end at its
  // first NUL and lose two bytes of the signature.
  img.replace(0x80, 4, std::string("PE\0\0", 4));
  // Little-endian 0x20b, the optional header magic of PE32+. It decides where the later fields
  // lie: the directory count at 0x98 + 108 = 0x104 and the directories from 0x108.
  img[0x98] = '\x0b';
  img[0x99] = '\x02';
  img[0x104] = 16;  // data directories
  std::string url = std::string(kSlotMarker) + "http://a/";
  url.resize(kSlotSize, '#');
  std::string key = std::string(kKeySlotMarker);
  key.resize(kKeySlotSize, '#');
  // The address slot and the key slot lie between the two constants, each constant being that of
  // the other kind's neighbour, so both searches meet a marker of their own that is not a slot.
  img += std::string(kKeySlotMarker) + '\0' + url + std::string(8, '\0') + key + std::string(kSlotMarker) + '\0';
  // Rounds up to a multiple of 8, where a certificate table has to start: a size of 0x205 would
  // become 0x208.
  img.resize((img.size() + 7) & ~size_t{7}, '\0');
  if (signedImage) {
    // The certificate entry is the one data directory whose address is a plain file offset, so the
    // current end of the image can be used as it is. The size is deliberately not a multiple of 8.
    const size_t at = img.size(), size = 0x123;
    for (int i = 0; i < 4; ++i) {
      // Directory 4 is the certificate table, at 0x108 + 4 * 8 = 0x128, with its size in the next
      // four bytes. Both are little-endian: 0x123 is stored as 23 01 00 00.
      img[0x128 + i] = static_cast<char>((at >> (8 * i)) & 0xff);
      img[0x12c + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    // 0x123 is 291, and 5 zeros bring it to 296, which is 37 * 8. The recorded size leaves the
    // padding out. The content is mere filler, which the signature test relies on for its table
    // without a signature.
    img += std::string(size, '\x30') + std::string(5, '\0');  // padded to 8
  }
  return img;
}

TEST(SlotPatch, KeyGoesIntoItsOwnSlot) {
  std::string img = peImage(false);
  const std::string before = img;
  EXPECT_EQ(*slotKeyOf(img), "");
  ASSERT_TRUE(patchKey(img, kKey));
  EXPECT_EQ(*slotKeyOf(img), kKey);
  EXPECT_EQ(img.size(), before.size());
  // The same search works for the other slots when given their marker and value size.
  auto at = findSlot(img, kKeySlotMarker, kKeySlotValueSize);
  ASSERT_TRUE(at) << at.error().message;
  EXPECT_EQ(slotValue(std::string_view(img).substr(*at, kKeySlotSize), kKeySlotMarker), kKey);
  // The address is untouched.
  EXPECT_EQ(manifestURLFrom(std::string_view(img).substr(*findSlot(img), kSlotSize)), "http://a/");
  // The last one is the start of a good key, so looking at the characters alone would not refuse
  // it.
  for (std::string_view bad : {std::string_view(""), std::string_view("not a key"), kKey.substr(0, 40)}) {
    SCOPED_TRACE(bad);
    // The image already holds a valid key, so a refused patch must keep that key and not blank the
    // slot.
    std::string copy = img;
    EXPECT_FALSE(patchKey(copy, bad));
    EXPECT_EQ(copy, img);
  }
}

TEST(SlotPatch, SignedExecutableIsRefusedUnlessStripped) {
  EXPECT_FALSE(certificateTable(peImage(false)));
  // The literal is split after "\x7f" because a hex escape takes in every hex digit that follows,
  // and the E of "ELF" is one.
  EXPECT_FALSE(certificateTable("\x7f" "ELF and more bytes than a header needs ........................................"));
  const std::string signedImage = peImage(true);
  auto table = certificateTable(signedImage);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size, 0x123u);

  support::Sandbox box{"patch"};
  const auto exe = box / "TELVO.exe";
  support::writeFile(exe, signedImage);
  // The third field of the request is the consent to strip a signature. Without it a signed file
  // is refused, since new bytes in a slot would no longer match what was signed.
  auto r = patchExecutable(exe, PatchRequest{"http://b/", std::string(kKey), false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kSignedRefusal);
  EXPECT_EQ(support::readFile(exe), signedImage);

  ASSERT_TRUE(patchExecutable(exe, PatchRequest{"http://b/", std::string(kKey), true}));
  const std::string patched = support::readFile(exe);
  EXPECT_FALSE(certificateTable(patched));
  // Equal to the unsigned size, so the 5 padding bytes went along with the 0x123 bytes of the
  // table.
  EXPECT_EQ(patched.size(), peImage(false).size());  // the table is cut off
  EXPECT_EQ(manifestURLFrom(std::string_view(patched).substr(*findSlot(patched), kSlotSize)), "http://b/");
  // An unsigned one is patched as before, the key alone too.
  ASSERT_TRUE(patchExecutable(exe, PatchRequest{std::nullopt, std::string(kKey), false}));
  // A request that names neither an address nor a key is an error, not a patch that succeeds
  // without doing anything.
  EXPECT_FALSE(patchExecutable(exe, PatchRequest{}));
}

// A build that trusts two keys while the pack moves to the second: a key
// given alone leaves it trusting that key only, and a second key needs the
// first.
TEST(SlotPatch, NextKeyIsPatchedBesideTheKey) {
  constexpr std::string_view next =
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8TWY2QqiZViy4psGOlvINb36KysUrTgB3loQeJ/xSBmnOWc3SZuWoL1XHQU5P1XxUdeJxB/"
      "sDIWaGscd5wmwUw==";
  std::string slot(kNextKeySlotMarker);
  slot.resize(kNextKeySlotSize, '#');
  // The image is unsigned, so more data can be appended without displacing a certificate table. As
  // with the other slots, the constant ends in a NUL and the slot in filler.
  const std::string image = peImage(false) + std::string(kNextKeySlotMarker) + '\0' + std::string(8, '\0') + slot;
  support::Sandbox box{"patch"};
  const auto exe = box / "TELVO.exe";
  support::writeFile(exe, image);
  struct Step {
    const char* name;
    PatchRequest request;
    std::string key, next, error;  // what the build trusts after the step; or why it is refused
  };
  // The steps run in order on one file, so each expects the state left by those before it. The
  // third gives a valid new key with a bad second one and still expects the old pair: both are
  // checked before either is written. The last gives a key alone, which also empties the second
  // slot.
  const Step steps[] = {
      {"both keys", PatchRequest{std::nullopt, std::string(kKey), false, std::string(next)}, std::string(kKey),
       std::string(next), ""},
      {"a second key alone", PatchRequest{std::nullopt, std::nullopt, false, std::string(kKey)}, std::string(kKey),
       std::string(next), "a next key needs the current key as well (--key)"},
      {"a second key that is no key", PatchRequest{std::nullopt, std::string(next), false, "not a key"},
       std::string(kKey), std::string(next), "not a public key: give the one line that telvo-pack keygen printed"},
      {"the new key alone", PatchRequest{std::nullopt, std::string(next), false, std::nullopt}, std::string(next),
       "", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    auto r = patchExecutable(exe, s.request);
    if (s.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, s.error);
    }
    // Read after refusals too, which must leave both keys as the previous step set them.
    const std::string patched = support::readFile(exe);
    EXPECT_EQ(patched.size(), image.size());
    EXPECT_EQ(*slotKeyOf(patched), s.key);
    EXPECT_EQ(*slotNextKeyOf(patched), s.next);
  }
  // A build made before the second slot takes a key alone as ever, and
  // refuses a second one without changing.
  const auto older = box / "older.exe";
  support::writeFile(older, peImage(false));
  EXPECT_TRUE(patchExecutable(older, PatchRequest{std::nullopt, std::string(kKey), false}));
  const std::string olderPatched = support::readFile(older);
  // The current key is given here, so the refusal comes from the absent slot and not from the rule
  // that a second key needs the first.
  auto refused = patchExecutable(older, PatchRequest{std::nullopt, std::string(kKey), false, std::string(next)});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("no slot for a second key"), std::string::npos) << refused.error().message;
  EXPECT_EQ(support::readFile(older), olderPatched);
}

// A signature is intact only while its digest covers the file's bytes; the
// checksum (which signing tools rewrite) is not among them.
TEST(Authenticode, SignatureHoldsOnlyWhileItsDigestMatches) {
  const std::string signedImage = support::withAuthenticode(peImage(false));
  // Flipping one bit with XOR changes the byte whatever it held, so no case can pass because the
  // new value happened to equal the old.
  auto changed = [&](size_t at) {
    std::string img = signedImage;
    img[at] = static_cast<char>(img[at] ^ 0x20);
    return img;
  };
  std::string pastEnd = signedImage;
  // The size is little-endian at 0x12c, so 0x12f is its top byte; 0x7f there claims a table of
  // about 2 GB, far past the end.
  pastEnd[0x12f] = '\x7f';  // the table's size, high byte
  struct Case {
    const char* name;
    std::string image;
    SignatureCheck check;
    std::string detail;  // a part of it
  } cases[] = {
      {"unsigned", peImage(false), SignatureCheck::Unsigned, ""},
      {"signed with SHA-256", signedImage, SignatureCheck::Intact, ""},
      {"signed with SHA-1", support::withAuthenticode(peImage(false), support::kSha1Oid), SignatureCheck::Intact, ""},
      {"checksum rewritten after signing", changed(0x98 + 64), SignatureCheck::Intact, ""},
      {"a byte of the slots changed after signing", changed(0x230), SignatureCheck::Broken,
       "changed after it was signed"},
      {"a header byte changed after signing", changed(0x40), SignatureCheck::Broken, "changed after it was signed"},
      {"signed with SHA-512", support::withAuthenticode(peImage(false), support::kSha512Oid),
       SignatureCheck::Unchecked, "other than SHA-256"},
      {"a table that holds no signature", peImage(true), SignatureCheck::Broken, "no PKCS#7 signature"},
      {"a table past the end of the file", pastEnd, SignatureCheck::Broken, "outside the file"},
  };
  // The offsets decide the outcomes: 0x98 + 64 = 0xd8 is the checksum field, which the digest
  // leaves out, while 0x40 in the headers and 0x230 in the data are covered. An unsupported digest
  // gives Unchecked rather than Broken, because nothing was found to mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = checkAuthenticode(c.image);
    EXPECT_EQ(state.check, c.check) << state.detail;
    // An empty expected detail is found in any string, so those cases check the state alone.
    EXPECT_NE(state.detail.find(c.detail), std::string::npos) << state.detail;
  }
}

// The patched build replaces the old one whole: its permissions stay as they
// were, and nothing is left beside it, after a patch or a failed one.
TEST(SlotPatch, BuildIsReplacedWholeWithItsPermissions) {
  support::Sandbox box{"patch"};
  const auto exe = box / "TELVO.exe";
  support::writeFile(exe, peImage(false));
  namespace fs = std::filesystem;
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Read back instead of reusing the requested set, since a platform may keep only part of it;
  // Windows, for one, has little more than a read-only flag.
  const auto perms = fs::status(exe).permissions();
  ASSERT_TRUE(patchExecutable(exe, "http://c/pack/manifest.json"));
  const std::string patched = support::readFile(exe);
  EXPECT_EQ(manifestURLFrom(std::string_view(patched).substr(*findSlot(patched), kSlotSize)),
            "http://c/pack/manifest.json");
  EXPECT_EQ(fs::status(exe).permissions(), perms);
  EXPECT_FALSE(patchExecutable(exe, "http://a b/"));
  // The refused address leaves the result of the earlier successful patch in place, byte for byte.
  EXPECT_EQ(support::readFile(exe), patched);
  // The listing covers the whole sandbox after one success and one failure, so a temporary file
  // left by either would appear in it.
  EXPECT_EQ(support::filesUnder(box.root()), (std::set<std::string>{"TELVO.exe"}));
}

}  // namespace
}  // namespace telvo::pack
