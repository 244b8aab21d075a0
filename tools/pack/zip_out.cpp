// SPDX-License-Identifier: MIT
#include "zip_out.hpp"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace telvo::packtool {

namespace {

void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Raw deflate (no zlib header), as ZIP stores it.
std::string deflateRaw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max();

}  // namespace

Result<void> ZipOut::add(std::string_view name, std::string_view data) {
  if (data.size() >= kLimit || body_.size() + data.size() + name.size() + 64 >= kLimit || count_ == 0xFFFF)
    return makeError("the archive would pass 4 GiB or 65535 entries, which this tool does not write");
  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::string packed = data.empty() ? std::string() : deflateRaw(data);
  const bool deflated = !packed.empty() && packed.size() < data.size();
  const std::string_view stored = deflated ? std::string_view(packed) : data;
  const std::uint64_t offset = body_.size();

  auto header = [&](std::string& out, bool central) {
    le(out, central ? 0x02014b50 : 0x04034b50, 4);
    if (central) le(out, (3 << 8) | kVersion, 2);  // made on Unix: the attributes below are a Unix mode
    le(out, kVersion, 2);
    le(out, kUtf8Names, 2);
    le(out, deflated ? 8 : 0, 2);
    le(out, 0, 2);  // time 00:00:00
    le(out, kDate1980, 2);
    le(out, crc, 4);
    le(out, stored.size(), 4);
    le(out, data.size(), 4);
    le(out, name.size(), 2);
    le(out, 0, 2);  // extra field
    if (central) {
      le(out, 0, 2);                    // comment
      le(out, 0, 2);                    // disk
      le(out, 0, 2);                    // internal attributes
      le(out, std::uint64_t{0100644} << 16, 4);  // a plain file, rw-r--r--
      le(out, offset, 4);
    }
    out.append(name);
  };
  header(body_, false);
  body_.append(stored);
  header(central_, true);
  ++count_;
  return {};
}

std::string ZipOut::finish() {
  std::string out = std::move(body_);
  const std::uint64_t at = out.size();
  out += central_;
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, count_, 2);
  le(out, count_, 2);
  le(out, central_.size(), 4);
  le(out, at, 4);
  le(out, 0, 2);
  return out;
}

}  // namespace telvo::packtool
