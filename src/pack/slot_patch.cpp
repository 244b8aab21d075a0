// SPDX-License-Identifier: MIT
#include "pack/slot_patch.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "pack/manifest.hpp"
#include "platform/file.hpp"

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

Result<std::string> readExecutable(const std::filesystem::path& exe) {
  std::error_code ec;
  if (std::filesystem::is_directory(exe, ec)) return makeError("cannot read " + pathString(exe) + ": it is a folder");
  // Launcher builds are a few megabytes; the limit only stops a wrong file.
  auto image = platform::readWholeFile(exe, std::uint64_t{1} << 30);
  if (!image) return makeError("cannot read " + pathString(exe) + ": " + image.error().message);
  return image;
}

Result<void> checkManifestAddress(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else
    return makeError("the address must start with http:// or https:// (for example "
                     "http://pack.example.org:8100/pack/manifest.json): " + std::string(url));
  const size_t slash = rest.find('/');
  if (slash == 0 || rest.empty())
    return makeError("the address names no host: " + std::string(url));
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  path = path.substr(0, path.find('?'));
  if (!path.ends_with(".json"))
    return makeError("the address must name the manifest file, ending in .json (for example "
                     "http://pack.example.org:8100/pack/manifest.json): " + std::string(url));
  return {};
}

Result<std::string> slotAddressOf(std::string_view image) {
  auto pos = findSlot(image);
  if (!pos) return pos.error();
  return manifestURLFrom(image.substr(*pos, kSlotSize));
}

Result<std::string> launcherVersionOf(std::string_view image) {
  // The User-Agent constant "TELVO-Launcher/<version>" is a C string in the
  // image; other mentions of the prefix are not followed by a version and NUL.
  constexpr std::string_view prefix = "TELVO-Launcher/";
  static_assert(kUserAgent.starts_with(prefix));
  std::set<std::string> found;
  for (size_t pos = image.find(prefix); pos != std::string_view::npos; pos = image.find(prefix, pos + 1)) {
    size_t end = pos + prefix.size();
    while (end < image.size() && end - pos < 64 &&
           (std::isalnum(static_cast<unsigned char>(image[end])) || image[end] == '.' || image[end] == '-' ||
            image[end] == '+'))
      ++end;
    if (end == pos + prefix.size() || end >= image.size() || image[end] != '\0') continue;
    found.emplace(image.substr(pos + prefix.size(), end - pos - prefix.size()));
  }
  if (found.empty()) return makeError("no launcher version found (is this a TELVO build?)");
  if (found.size() > 1) return makeError("more than one launcher version found");
  return *found.begin();
}

Result<void> patchExecutable(const std::filesystem::path& exe, std::string_view url) {
  auto read = readExecutable(exe);
  if (!read) return read.error();
  std::string image = std::move(*read);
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
