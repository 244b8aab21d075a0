// SPDX-License-Identifier: MIT
// The manifest address lives in a fixed 278-byte region of the executable's
// constant data, so the operators' tool can patch a published build in place.
#include <algorithm>
#include <array>

#include "pack/manifest.hpp"

namespace telvo::pack {

namespace {

constexpr std::array<char, kSlotSize> makeSlot() {
  std::array<char, kSlotSize> s{};
  constexpr std::string_view url = TELVO_DEFAULT_MANIFEST_URL;
  static_assert(url.size() <= kSlotValueSize, "default manifest address does not fit the slot");
  size_t i = 0;
  for (char c : kSlotMarker) s[i++] = c;
  for (char c : url) s[i++] = c;
  while (i < kSlotSize) s[i++] = '#';
  return s;
}

}  // namespace

// Kept with external linkage and marked used so that neither the compiler nor
// the linker folds or drops it; it is read through a volatile pointer so that
// the default address is never propagated into the code as a constant.
extern const std::array<char, kSlotSize> kManifestSlot;
[[gnu::used]] const std::array<char, kSlotSize> kManifestSlot = makeSlot();

std::string manifestURLFrom(std::string_view slot) {
  if (slot.size() >= kSlotMarker.size() && slot.substr(0, kSlotMarker.size()) == kSlotMarker)
    slot.remove_prefix(kSlotMarker.size());
  while (!slot.empty() && (slot.back() == '#' || slot.back() == ' ' || slot.back() == '\0')) slot.remove_suffix(1);
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!slot.empty() && isSpace(slot.front())) slot.remove_prefix(1);
  while (!slot.empty() && isSpace(slot.back())) slot.remove_suffix(1);
  return std::string(slot);
}

std::string manifestURL() {
  std::string raw(kSlotSize, '\0');
  const volatile char* p = kManifestSlot.data();
  for (size_t i = 0; i < kSlotSize; ++i) raw[i] = p[i];
  return manifestURLFrom(raw);
}

}  // namespace telvo::pack
