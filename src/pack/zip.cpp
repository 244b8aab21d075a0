// SPDX-License-Identifier: MIT
#include "pack/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/file.hpp"

namespace telvo::pack {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr size_t kEndLen = 22;
constexpr size_t kEnd64LocatorLen = 20;
constexpr size_t kEnd64Len = 56;
constexpr size_t kCentralLen = 46;
constexpr size_t kLocalLen = 30;
// A central directory this large would describe millions of entries; more is
// a corrupt archive, not one to allocate memory for.
constexpr std::uint64_t kMaxDirectory = 256u << 20;
constexpr size_t kBuffer = 256 * 1024;

Error badFormat() { return makeError("zip: not a valid zip file"); }
Error truncated() { return makeError("zip: unexpected EOF"); }

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

class FileSource final : public ByteSource {
 public:
  FileSource(platform::File f, std::uint64_t size) : f_(std::move(f)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<size_t> readAt(std::uint64_t offset, void* buf, size_t n) override { return f_.readAt(offset, buf, n); }

 private:
  platform::File f_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view b) : b_(b) {}
  std::uint64_t size() const override { return b_.size(); }
  Result<size_t> readAt(std::uint64_t offset, void* buf, size_t n) override {
    if (offset >= b_.size()) return size_t{0};
    n = std::min<std::uint64_t>(n, b_.size() - offset);
    std::memcpy(buf, b_.data() + offset, n);
    return n;
  }

 private:
  std::string_view b_;
};

// Offsets and sizes are the archive's word; they are checked here before
// anything is read or allocated by them.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
  return offset <= total && length <= total - offset;
}

struct Inflater {
  z_stream zs{};
  bool live = false;
  Inflater() { live = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (live) inflateEnd(&zs);
  }
};

}  // namespace

std::optional<unsigned> ZipEntry::unixMode() const {
  unsigned host = madeBy >> 8;
  if (host != 3 && host != 19) return std::nullopt;  // Unix, macOS
  return externalAttributes >> 16;
}

bool ZipEntry::isDir() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  if (auto m = unixMode(); m && (*m & 0170000) == 0040000) return true;
  return (madeBy >> 8) == 0 && (externalAttributes & 0x10) != 0;  // MS-DOS folder attribute
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& archive) {
  auto f = platform::File::openRead(archive);
  if (!f) return f.error();
  auto size = f->size();
  if (!size) return size.error();
  return fromSource(std::make_unique<FileSource>(std::move(f).value(), *size));
}

Result<ZipReader> ZipReader::fromMemory(std::string_view bytes) {
  return fromSource(std::make_unique<MemorySource>(bytes));
}

Result<void> ZipReader::readFull(std::uint64_t offset, void* buf, size_t n) const {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    auto got = src_->readAt(offset, p, n);
    if (!got) return got.error();
    if (*got == 0) return truncated();
    p += *got;
    offset += *got;
    n -= *got;
  }
  return {};
}

Result<ZipReader> ZipReader::fromSource(std::unique_ptr<ByteSource> source) {
  ZipReader z;
  z.src_ = std::move(source);
  const std::uint64_t total = z.src_->size();
  if (total < kEndLen) return badFormat();

  // The end record sits in the last 22 bytes plus at most a 65,535-byte
  // comment; the last signature whose comment fits is the one.
  const size_t tailLen = static_cast<size_t>(std::min<std::uint64_t>(total, kEndLen + 65535));
  std::vector<unsigned char> tail(tailLen);
  if (auto r = z.readFull(total - tailLen, tail.data(), tailLen); !r) return r.error();
  std::optional<size_t> at;
  for (size_t i = tailLen - kEndLen + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEndSig && i + kEndLen + le16(&tail[i + 20]) <= tailLen) {
      at = i;
      break;
    }
  }
  if (!at) return badFormat();
  const unsigned char* end = &tail[*at];
  const std::uint64_t endPos = total - tailLen + *at;
  std::uint64_t count = le16(end + 10);
  std::uint64_t dirSize = le32(end + 12);
  std::uint64_t dirOffset = le32(end + 16);
  bool zip64 = false;
  if (le16(end + 4) != 0 || le16(end + 6) != 0) return badFormat();  // archives split over disks

  if (count == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff) {
    unsigned char loc[kEnd64LocatorLen];
    if (endPos >= kEnd64LocatorLen && z.readFull(endPos - kEnd64LocatorLen, loc, sizeof loc) &&
        le32(loc) == kEnd64LocatorSig) {
      const std::uint64_t end64Pos = le64(loc + 8);
      if (!fits(end64Pos, kEnd64Len, endPos)) return badFormat();
      unsigned char e64[kEnd64Len];
      if (auto r = z.readFull(end64Pos, e64, sizeof e64); !r) return r.error();
      if (le32(e64) != kEnd64Sig) return badFormat();
      count = le64(e64 + 32);
      dirSize = le64(e64 + 40);
      dirOffset = le64(e64 + 48);
      zip64 = true;
    }
  }
  if (!fits(dirOffset, dirSize, endPos) || dirSize > kMaxDirectory) return badFormat();

  std::vector<unsigned char> dir(static_cast<size_t>(dirSize));
  if (auto r = z.readFull(dirOffset, dir.data(), dir.size()); !r) return r.error();

  size_t pos = 0;
  while (pos + kCentralLen <= dir.size() && le32(&dir[pos]) == kCentralSig) {
    const unsigned char* h = &dir[pos];
    ZipEntry e;
    e.madeBy = le16(h + 4);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressedSize = le32(h + 20);
    e.size = le32(h + 24);
    const size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    e.externalAttributes = le32(h + 38);
    e.localHeaderOffset = le32(h + 42);
    if (kCentralLen + nameLen + extraLen + commentLen > dir.size() - pos) return badFormat();
    e.name.assign(reinterpret_cast<const char*>(h + kCentralLen), nameLen);

    // ZIP64 extra field: 64-bit values for exactly the fields that are
    // saturated in the record, in this order.
    bool needSize = e.size == 0xffffffff, needCompressed = e.compressedSize == 0xffffffff,
         needOffset = e.localHeaderOffset == 0xffffffff;
    const unsigned char* x = h + kCentralLen + nameLen;
    size_t xl = extraLen;
    while (xl >= 4) {
      const std::uint16_t id = le16(x), len = le16(x + 2);
      if (len > xl - 4) break;
      if (id == 0x0001) {
        const unsigned char* f = x + 4;
        size_t left = len;
        auto take = [&](std::uint64_t& v) {
          if (left < 8) return false;
          v = le64(f);
          f += 8;
          left -= 8;
          return true;
        };
        if (needSize && !take(e.size)) return badFormat();
        if (needCompressed && !take(e.compressedSize)) return badFormat();
        if (needOffset && !take(e.localHeaderOffset)) return badFormat();
        needSize = needCompressed = needOffset = false;
      }
      x += 4 + len;
      xl -= 4 + len;
    }
    z.entries_.push_back(std::move(e));
    pos += kCentralLen + nameLen + extraLen + commentLen;
  }
  // Some writers store the count modulo 65,536 when they lack ZIP64; the
  // records themselves are what counts then.
  const std::uint64_t found = z.entries_.size();
  if (zip64 ? found != count : (found & 0xffff) != (count & 0xffff)) return badFormat();
  return z;
}

Result<ZipData> ZipReader::openEntry(const ZipEntry& e) const {
  if (e.flags & 0x1) return makeError("zip: encrypted entry " + e.name);
  if (e.method != 0 && e.method != 8) return makeError("zip: unsupported compression algorithm");
  const std::uint64_t total = src_->size();
  if (!fits(e.localHeaderOffset, kLocalLen, total)) return badFormat();
  unsigned char h[kLocalLen];
  if (auto r = readFull(e.localHeaderOffset, h, sizeof h); !r) return r.error();
  if (le32(h) != kLocalSig) return badFormat();
  const std::uint64_t data = e.localHeaderOffset + kLocalLen + le16(h + 26) + le16(h + 28);
  if (!fits(data, e.compressedSize, total)) return truncated();
  return ZipData{&e, data};
}

Result<void> ZipReader::copy(const ZipData& d, const std::function<Result<void>(std::string_view)>& sink) {
  return copy(d, sink, scratch_);
}

Result<void> ZipReader::copy(const ZipData& d, const std::function<Result<void>(std::string_view)>& sink,
                             Scratch& scratch) const {
  if (scratch.in.empty()) {
    scratch.in.resize(kBuffer);
    scratch.out.resize(kBuffer);
  }
  return d.entry->method == 0 ? copyStored(d, sink, scratch) : copyDeflated(d, sink, scratch);
}

Result<void> ZipReader::copyStored(const ZipData& d, const std::function<Result<void>(std::string_view)>& sink,
                                   Scratch& scratch) const {
  std::vector<unsigned char>& in = scratch.in;
  const ZipEntry& e = *d.entry;
  if (e.compressedSize != e.size) return badFormat();
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t left = e.size, at = d.offset;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, in.size()));
    if (auto r = readFull(at, in.data(), n); !r) return r.error();
    crc = crc32(crc, in.data(), static_cast<uInt>(n));
    if (auto r = sink(std::string_view(reinterpret_cast<const char*>(in.data()), n)); !r) return r;
    at += n;
    left -= n;
  }
  if (crc != e.crc32) return makeError("zip: checksum error");
  return {};
}

Result<void> ZipReader::copyDeflated(const ZipData& d, const std::function<Result<void>(std::string_view)>& sink,
                                     Scratch& scratch) const {
  std::vector<unsigned char>& in = scratch.in;
  std::vector<unsigned char>& out = scratch.out;
  const ZipEntry& e = *d.entry;
  Inflater inf;
  if (!inf.live) return makeError("zip: cannot start inflate");
  z_stream& zs = inf.zs;
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t left = e.compressedSize, at = d.offset, produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && left > 0) {
      const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, in.size()));
      if (auto r = readFull(at, in.data(), n); !r) return r.error();
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
      at += n;
      left -= n;
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = out.size() - zs.avail_out;
    if (got > 0) {
      produced += got;
      // More than the directory promised: corrupt, and possibly a bomb.
      if (produced > e.size) return badFormat();
      crc = crc32(crc, out.data(), static_cast<uInt>(got));
      if (auto r = sink(std::string_view(reinterpret_cast<const char*>(out.data()), got)); !r) return r;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR || (rc == Z_OK && got == 0 && zs.avail_in == 0)) {
      // zlib wants more input; there is none left in this entry.
      if (zs.avail_in == 0 && left == 0) return truncated();
      if (zs.avail_in == 0) continue;
      return makeError("zip: corrupt deflate data");
    }
    if (rc != Z_OK) return makeError("zip: corrupt deflate data");
  }
  if (produced != e.size) return badFormat();
  if (crc != e.crc32) return makeError("zip: checksum error");
  return {};
}

}  // namespace telvo::pack
