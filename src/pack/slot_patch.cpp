// SPDX-License-Identifier: MIT
#include "pack/slot_patch.hpp"

#include <cctype>
#include <set>

#include "core/build_info.hpp"
#include "core/fs.hpp"
#include "crypto/signature.hpp"
#include "pack/manifest.hpp"
#include "platform/file.hpp"
#include "platform/replace_file.hpp"

namespace telvo::pack {

namespace {
// Reads and patches the marked slots inside a launcher executable held in memory as one string.
// findSlot locates a marker that is followed by a plausible value area, the slot readers return
// what stands there, and the patch functions check a new value and write it at the same length, so
// nothing else in the image moves. patchExecutable ties this together: read the file, deal with a
// signature, patch the slots, then put a finished copy in the executable's place. A refused
// request or failed patch therefore leaves the file on disk untouched.
bool isPadding(char c) { return c == '#' || c == ' ' || c == '\0'; }

// Fills the whole area, so no tail of a longer old value survives: "abc" in an area of 6 becomes
// "abc###". The caller makes sure that the value fits and that the area lies inside the image.
void writeValue(std::string& image, size_t at, size_t size, std::string_view value) {
  for (size_t i = 0; i < size; ++i) image[at + i] = i < value.size() ? value[i] : '#';
}

// Accepts printable ASCII without blanks, followed by nothing but padding: "abc###" passes and
// "ab#c##" does not. An area of padding alone passes too, which is how an empty slot looks.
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

// Returns where the marker starts, not the value, so callers add marker.size() to write. A marker
// without a full value area behind it is passed over, and two matching slots are an error, because
// nothing tells which one the launcher reads.
Result<size_t> findSlot(std::string_view image, std::string_view marker, size_t valueSize) {
  size_t found = std::string_view::npos;
  for (size_t pos = image.find(marker); pos != std::string_view::npos; pos = image.find(marker, pos + 1)) {
    if (pos + marker.size() + valueSize > image.size()) continue;
    if (!isValueArea(image.substr(pos + marker.size(), valueSize))) continue;
    if (found != std::string_view::npos) return makeError("more than one slot " + std::string(marker) + " found");
    found = pos;
  }
  if (found == std::string_view::npos) return makeError("no slot " + std::string(marker) + " found");
  return found;
}

Result<size_t> findSlot(std::string_view image) { return findSlot(image, kSlotMarker, kSlotValueSize); }

Result<void> patchSlot(std::string& image, std::string_view url) {
  if (url.size() > kSlotValueSize) return makeError("address longer than " + std::to_string(kSlotValueSize) + " bytes");
  if (url.empty()) return makeError("empty address");
  // '#' is refused because it is the padding: an address holding one would make findSlot reject
  // the slot afterwards.
  for (unsigned char c : url)
    if (c < 0x21 || c > 0x7e || c == '#') return makeError("address holds a blank, '#' or a non-ASCII character");
  auto pos = findSlot(image);
  if (!pos) return pos.error();
  writeValue(image, *pos + kSlotMarker.size(), kSlotValueSize, url);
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

// Checks only the form: a scheme, something before the first slash, and a path ending in ".json".
// A query is cut off first, so "/pack/manifest.json?v=2" passes, while an address without any
// slash has an empty path and fails.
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

// An absent marker gives an empty key, but a marker that is there without a usable slot is an
// error, so a damaged build is not taken for one without a key.
Result<std::string> slotKeyOf(std::string_view image) {
  // Builds made before packs were signed have no key slot and trust none.
  if (image.find(kKeySlotMarker) == std::string_view::npos) return std::string();
  auto pos = findSlot(image, kKeySlotMarker, kKeySlotValueSize);
  if (!pos) return pos.error();
  return slotValue(image.substr(*pos, kKeySlotSize), kKeySlotMarker);
}

Result<std::string> slotNextKeyOf(std::string_view image) {
  if (image.find(kNextKeySlotMarker) == std::string_view::npos) return std::string();
  auto pos = findSlot(image, kNextKeySlotMarker, kKeySlotValueSize);
  if (!pos) return pos.error();
  return slotValue(image.substr(*pos, kNextKeySlotSize), kNextKeySlotMarker);
}

Result<std::string> launcherVersionOf(std::string_view image) {
  // The User-Agent constant "TELVO-Launcher/<version>" is a C string in the
  // image; other mentions of the prefix are not followed by a version and NUL.
  constexpr std::string_view prefix = "TELVO-Launcher/";
  static_assert(kUserAgent.starts_with(prefix));
  std::set<std::string> found;
  for (size_t pos = image.find(prefix); pos != std::string_view::npos; pos = image.find(prefix, pos + 1)) {
    size_t end = pos + prefix.size();
    // The 64 bytes include the 15 of the prefix, which leaves at most 49 for the version.
    while (end < image.size() && end - pos < 64 &&
           (std::isalnum(static_cast<unsigned char>(image[end])) || image[end] == '.' || image[end] == '-' ||
            image[end] == '+'))
      ++end;
    // Passes over a mention with no version, one cut off by the end of the image, and one that
    // does not end in NUL.
    if (end == pos + prefix.size() || end >= image.size() || image[end] != '\0') continue;
    found.emplace(image.substr(pos + prefix.size(), end - pos - prefix.size()));
  }
  if (found.empty()) return makeError("no launcher version found (is this a TELVO build?)");
  // The set merges repeated copies of one version, so only differing versions end up here.
  if (found.size() > 1) return makeError("more than one launcher version found");
  return *found.begin();
}

Result<void> patchKey(std::string& image, std::string_view publicKey) {
  if (!crypto::parsePublicKey(publicKey))
    return makeError("not a public key: give the one line that telvo-pack keygen printed");
  if (publicKey.size() > kKeySlotValueSize) return makeError("the key does not fit its slot");
  auto pos = findSlot(image, kKeySlotMarker, kKeySlotValueSize);
  if (!pos) return pos.error();
  writeValue(image, *pos + kKeySlotMarker.size(), kKeySlotValueSize, publicKey);
  return {};
}

Result<void> patchNextKey(std::string& image, std::string_view publicKey) {
  // Clearing the second key of a build without that slot is already done, so it succeeds; setting
  // one cannot be.
  if (image.find(kNextKeySlotMarker) == std::string_view::npos) {
    if (publicKey.empty()) return {};
    return makeError("this build has no slot for a second key (it was made before builds could trust two keys): "
                     "build the launcher again from current sources");
  }
  if (!publicKey.empty() && !crypto::parsePublicKey(publicKey))
    return makeError("not a public key: give the one line that telvo-pack keygen printed");
  if (publicKey.size() > kKeySlotValueSize) return makeError("the key does not fit its slot");
  auto pos = findSlot(image, kNextKeySlotMarker, kKeySlotValueSize);
  if (!pos) return pos.error();
  writeValue(image, *pos + kNextKeySlotMarker.size(), kKeySlotValueSize, publicKey);
  return {};
}

// Walks the headers of a Windows executable to the directory entry for its signature. Gives
// nothing for other files, damaged headers or an entry that is all zero; every read is preceded by
// a check that its bytes lie inside the image.
std::optional<CertificateTable> certificateTable(std::string_view image) {
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(image[at])) |
                                     static_cast<unsigned>(static_cast<unsigned char>(image[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return static_cast<size_t>(u16(at)) | static_cast<size_t>(u16(at + 2)) << 16; };
  if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return std::nullopt;
  const size_t pe = u32(0x3c);
  // Comparing pe with the size first keeps the subtraction from wrapping around. The 24 bytes are
  // the 4-byte signature and the 20-byte file header.
  if (pe > image.size() || image.size() - pe < 24 || image.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return std::nullopt;
  const size_t optional = pe + 24;
  if (image.size() - optional < 2) return std::nullopt;
  // The data directories follow the optional header's fixed part, whose
  // length depends on PE32 or PE32+; the certificate table is entry 4.
  size_t directories = 0;
  switch (u16(optional)) {
    case 0x10b: directories = optional + 96; break;
    case 0x20b: directories = optional + 112; break;
    default: return std::nullopt;
  }
  // Each entry takes 8 bytes, so entry 4 starts 32 bytes in: at optional + 128 for PE32 and
  // optional + 144 for PE32+.
  const size_t entry = directories + 4 * 8;
  // The count of directories stands just before them.
  if (entry + 8 > image.size() || u32(directories - 4) < 5) return std::nullopt;
  // Unlike the other directories, this one holds a file offset rather than a memory address, so it
  // can index the image directly.
  CertificateTable t{entry, u32(entry), u32(entry + 4)};
  if (t.offset == 0 && t.size == 0) return std::nullopt;
  return t;
}

// The table must come from certificateTable on this same image. Clearing the entry's offset and
// size makes the file count as unsigned; the table's bytes are cut off only at the end of the
// file. A size of 1001 is rounded up to 1008, and with more bytes than that after the offset the
// length stays as it is.
void stripSignature(std::string& image, const CertificateTable& table) {
  for (size_t i = 0; i < 8; ++i) image[table.entry + i] = '\0';
  // The table is padded to 8 bytes; it ends the file when nothing but that
  // padding follows it.
  if (table.offset <= image.size() && image.size() - table.offset <= ((table.size + 7) & ~size_t{7}))
    image.resize(table.offset);
}

// Patches the address alone and never strips, so a signed executable is refused.
Result<void> patchExecutable(const std::filesystem::path& exe, std::string_view url) {
  return patchExecutable(exe, PatchRequest{std::string(url), std::nullopt, false});
}

Result<void> patchExecutable(const std::filesystem::path& exe, const PatchRequest& request) {
  auto read = readExecutable(exe);
  if (!read) return read.error();
  std::string image = std::move(*read);
  if (request.nextKey && !request.key) return makeError("a next key needs the current key as well (--key)");
  if (!request.url && !request.key) return makeError("nothing to patch: give an address, a key or both");
  // Any patch would break the signature, so a signed build is refused unless the request asks for
  // stripping. Stripping comes first, so that the slots are searched in the image that will be
  // written.
  if (auto table = certificateTable(image)) {
    if (!request.stripSignature) return makeError(std::string(kSignedRefusal));
    stripSignature(image, *table);
  }
  if (request.url)
    if (auto r = patchSlot(image, *request.url); !r) return r;
  if (request.key) {
    if (auto r = patchKey(image, *request.key); !r) return r;
    // Runs whenever a key is set: a request without a next key clears the one an earlier patch
    // left, so the build does not go on trusting it.
    if (auto r = patchNextKey(image, request.nextKey.value_or("")); !r) return r;
  }
  // Written beside it and flushed before it takes the executable's name, so
  // that a power loss leaves the old build or the patched one, never a torn
  // executable. The build keeps its permissions exactly.
  const auto tmp = platform::tempNameBeside(exe);
  auto out = platform::File::create(tmp, 0644);
  if (!out) return makeError("cannot write " + pathString(tmp) + ": " + out.error().message);
  auto written = out->write(image.data(), image.size());
  if (!written) {
    *out = platform::File();
    (void)platform::removeFile(tmp);
    return makeError("cannot write " + pathString(tmp) + ": " + written.error().message);
  }
  std::error_code ec;
  // The permissions are copied while the file still has its temporary name, so the patched build
  // does not first appear under the real name without its execute bits.
  const auto perms = std::filesystem::status(exe, ec).permissions();
  if (!ec) std::filesystem::permissions(tmp, perms, ec);
  if (auto r = platform::placeFile(*out, tmp, exe); !r)
    return makeError("cannot replace " + pathString(exe) + ": " + r.error().message);
  return {};
}

}  // namespace telvo::pack
