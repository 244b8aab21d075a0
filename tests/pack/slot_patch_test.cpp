// SPDX-License-Identifier: MIT
#include "pack/slot_patch.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "pack/manifest.hpp"
#include "support/sandbox.hpp"

namespace telvo::pack {
namespace {

// An image as the linker lays it out: the comparison constant (a C string)
// may come first, then other data, then the slot.
std::string imageWithSlot(std::string_view value, bool constantFirst) {
  std::string slot = std::string(kSlotMarker) + std::string(value);
  slot.resize(kSlotSize, '#');
  std::string constant = std::string(kSlotMarker) + '\0' + "other strings\0";
  std::string img = "MZ" + std::string(100, '\x90');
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
    const std::string before = img;
    ASSERT_TRUE(patchSlot(img, "https://telvo.example/pack/manifest.json"));
    EXPECT_EQ(img.size(), before.size());
    auto pos = findSlot(img);
    ASSERT_TRUE(pos) << pos.error().message;
    EXPECT_EQ(manifestURLFrom(std::string_view(img).substr(*pos, kSlotSize)),
              "https://telvo.example/pack/manifest.json");
    // Everything outside the value area is untouched.
    size_t v = *pos + kSlotMarker.size();
    EXPECT_EQ(img.substr(0, v), before.substr(0, v));
    EXPECT_EQ(img.substr(v + kSlotValueSize), before.substr(v + kSlotValueSize));
  }
}

TEST(SlotPatch, RefusesWhatCannotBeStored) {
  std::string img = imageWithSlot("http://a/", true);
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
  std::string exact = "http://x/" + std::string(kSlotValueSize - 9, 'a');
  EXPECT_TRUE(patchSlot(img, exact));
  EXPECT_EQ(manifestURLFrom(std::string_view(img).substr(*findSlot(img), kSlotSize)), exact);
}

TEST(SlotPatch, ImageWithoutSlotOrWithTwo) {
  std::string none = "MZ" + std::string(kSlotMarker) + '\0' + std::string(400, 'x');
  EXPECT_FALSE(findSlot(none));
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
    if (!*c.error) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

TEST(SlotPatch, ShowsAddressAndVersionOfABuild) {
  std::string img = imageWithSlot("http://a/pack/manifest.json", true) + "TELVO-Launcher/%s" + '\0' +
                    "TELVO-Launcher/1.6.0" + '\0';
  EXPECT_EQ(*slotAddressOf(img), "http://a/pack/manifest.json");
  EXPECT_EQ(*launcherVersionOf(img), "1.6.0");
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
  EXPECT_GT(missing.error().message.size(), named.size() + 3) << missing.error().message;
  auto folder = patchExecutable(box.root(), "http://a/pack/manifest.json");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message.find("it is a folder"), std::string::npos) << folder.error().message;
}

}  // namespace
}  // namespace telvo::pack
