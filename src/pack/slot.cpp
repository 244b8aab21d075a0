// SPDX-License-Identifier: MIT
// The manifest address lives in a fixed 278-byte region of the executable's
// constant data, and the pack's public keys in two more beside it, so the
// operators' tool can patch a published build in place.
#include <algorithm>
#include <array>

#include "pack/manifest.hpp"

namespace telvo::pack {

namespace {

template <size_t N>
constexpr std::array<char, N> makeSlot(std::string_view marker, std::string_view value) {
  std::array<char, N> s{};
  size_t i = 0;
  for (char c : marker) s[i++] = c;
  for (char c : value) s[i++] = c;
  while (i < N) s[i++] = '#';
  return s;
}

static_assert(std::string_view(TELVO_DEFAULT_MANIFEST_URL).size() <= kSlotValueSize,
              "default manifest address does not fit the slot");
static_assert(std::string_view(TELVO_PACK_KEY).size() <= kKeySlotValueSize, "the pack key does not fit its slot");
static_assert(std::string_view(TELVO_PACK_NEXT_KEY).size() <= kKeySlotValueSize,
              "the next pack key does not fit its slot");

template <size_t N>
std::string readSlot(const std::array<char, N>& slot) {
  std::string raw(N, '\0');
  const volatile char* p = slot.data();
  for (size_t i = 0; i < N; ++i) raw[i] = p[i];
  return raw;
}

}  // namespace

// Kept with external linkage and marked used so that neither the compiler nor
// the linker folds or drops them; they are read through a volatile pointer so
// that the default values are never propagated into the code as constants.
extern const std::array<char, kSlotSize> kManifestSlot;
[[gnu::used]] const std::array<char, kSlotSize> kManifestSlot =
    makeSlot<kSlotSize>(kSlotMarker, TELVO_DEFAULT_MANIFEST_URL);
extern const std::array<char, kKeySlotSize> kPackKeySlot;
[[gnu::used]] const std::array<char, kKeySlotSize> kPackKeySlot = makeSlot<kKeySlotSize>(kKeySlotMarker, TELVO_PACK_KEY);
extern const std::array<char, kNextKeySlotSize> kPackNextKeySlot;
[[gnu::used]] const std::array<char, kNextKeySlotSize> kPackNextKeySlot =
    makeSlot<kNextKeySlotSize>(kNextKeySlotMarker, TELVO_PACK_NEXT_KEY);

std::string manifestURLFrom(std::string_view slot) { return slotValue(slot, kSlotMarker); }

std::string slotValue(std::string_view slot, std::string_view marker) {
  if (slot.size() >= marker.size() && slot.substr(0, marker.size()) == marker) slot.remove_prefix(marker.size());
  while (!slot.empty() && (slot.back() == '#' || slot.back() == ' ' || slot.back() == '\0')) slot.remove_suffix(1);
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!slot.empty() && isSpace(slot.front())) slot.remove_prefix(1);
  while (!slot.empty() && isSpace(slot.back())) slot.remove_suffix(1);
  return std::string(slot);
}

std::string manifestURL() { return manifestURLFrom(readSlot(kManifestSlot)); }

std::string packKey() { return slotValue(readSlot(kPackKeySlot), kKeySlotMarker); }

std::string packNextKey() { return slotValue(readSlot(kPackNextKeySlot), kNextKeySlotMarker); }

}  // namespace telvo::pack
