// SPDX-License-Identifier: MIT
#include "pack/slot_patch.hpp"

#include <fstream>
#include <iterator>

#include "core/fs.hpp"
#include "pack/manifest.hpp"

namespace telvo::pack {

namespace {
bool isPadding(char c) { return c == '#' || c == ' ' || c == '\0'; }

bool isValueArea(std::string_view area) {
  // A string constant ends in NUL right after the marker; a value area never
  // starts with one (builds pad with '#').
  if (area.empty() || area[0] == '\0') return false;
  size_t i = 0;
  while (i < area.size() && !isPadding(area[i])) {
    unsigned char c = static_cast<unsigned char>(area[i]);
    if (c < 0x21 || c > 0x7e) return false;
    ++i;
  }
  for (; i < area.size(); ++i)
    if (!isPadding(area[i])) return false;
  return true;
}
}  // namespace

Result<size_t> findSlot(std::string_view image) {
  size_t found = std::string_view::npos;
  for (size_t pos = image.find(kSlotMarker); pos != std::string_view::npos;
       pos = image.find(kSlotMarker, pos + 1)) {
    if (pos + kSlotSize > image.size()) continue;
    if (!isValueArea(image.substr(pos + kSlotMarker.size(), kSlotValueSize))) continue;
    if (found != std::string_view::npos) return makeError("more than one address slot found");
    found = pos;
  }
  if (found == std::string_view::npos) return makeError("no address slot found");
  return found;
}

Result<void> patchSlot(std::string& image, std::string_view url) {
  if (url.size() > kSlotValueSize) return makeError("address longer than " + std::to_string(kSlotValueSize) + " bytes");
  if (url.empty()) return makeError("empty address");
  for (unsigned char c : url)
    if (c < 0x21 || c > 0x7e || c == '#') return makeError("address holds a blank, '#' or a non-ASCII character");
  auto pos = findSlot(image);
  if (!pos) return pos.error();
  size_t v = *pos + kSlotMarker.size();
  for (size_t i = 0; i < kSlotValueSize; ++i) image[v + i] = i < url.size() ? url[i] : '#';
  return {};
}

Result<void> patchExecutable(const std::filesystem::path& exe, std::string_view url) {
  std::string image;
  {
    std::ifstream in(exe, std::ios::binary);
    if (!in) return makeError("cannot read " + pathString(exe));
    image.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return makeError("cannot read " + pathString(exe));
  }
  if (auto r = patchSlot(image, url); !r) return r;
  auto tmp = exe;
  tmp += ".patch-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return makeError("cannot write " + pathString(tmp));
    }
  }
  std::error_code ec;
  auto perms = std::filesystem::status(exe, ec).permissions();
  if (!ec) std::filesystem::permissions(tmp, perms, ec);
  std::filesystem::rename(tmp, exe, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return makeError("cannot replace " + pathString(exe) + ": " + ec.message());
  }
  return {};
}

}  // namespace telvo::pack
