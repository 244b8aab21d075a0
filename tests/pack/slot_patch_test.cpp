// SPDX-License-Identifier: MIT
#include "pack/slot_patch.hpp"

#include <gtest/gtest.h>

#include "pack/manifest.hpp"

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

}  // namespace
}  // namespace telvo::pack
