// SPDX-License-Identifier: MIT
#include "fakes/zip_writer.hpp"

#include <zlib.h>

#include <stdexcept>

#include "crypto/digest.hpp"

namespace telvo::fakes {

namespace {

void le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void le32(std::string& s, std::uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}
void le64(std::string& s, std::uint64_t v) {
  le32(s, static_cast<std::uint32_t>(v));
  le32(s, static_cast<std::uint32_t>(v >> 32));
}

// Raw deflate of a stream fed piece by piece.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&zs_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
  }
  ~Deflater() { deflateEnd(&zs_); }
  std::string feed(std::string_view in, bool last) {
    std::string out;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    char buf[64 * 1024];
    int rc;
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      rc = deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || (last && rc != Z_STREAM_END));
    return out;
  }

 private:
  z_stream zs_{};
};

}  // namespace

ZipWriter::ZipWriter() = default;
ZipWriter::ZipWriter(const std::filesystem::path& file) : file_(file, std::ios::binary | std::ios::trunc), toFile_(true) {
  if (!file_) throw std::runtime_error("cannot create the archive");
}
ZipWriter::~ZipWriter() = default;

void ZipWriter::put(std::string_view bytes) {
  if (toFile_)
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  else
    mem_.append(bytes);
  pos_ += bytes.size();
}

void ZipWriter::writeLocal(Record& r, const ZipEntryOptions& o) {
  r.offset = pos_;
  r.zip64 = o.zip64;
  if (o.unixMode) {
    r.madeBy = (3 << 8) | 20;
    r.external |= *o.unixMode << 16;
  }
  if (o.dataDescriptor) r.flags |= 0x8;
  std::string h;
  le32(h, 0x04034b50);
  le16(h, o.zip64 ? 45 : 20);
  le16(h, r.flags);
  le16(h, r.method);
  le32(h, 0);  // time and date
  const bool dd = o.dataDescriptor;
  le32(h, dd ? 0 : r.crc);
  le32(h, dd ? 0 : (o.zip64 ? 0xffffffff : static_cast<std::uint32_t>(r.csize)));
  le32(h, dd ? 0 : (o.zip64 ? 0xffffffff : static_cast<std::uint32_t>(r.usize)));
  le16(h, static_cast<std::uint32_t>(r.name.size()));
  std::string extra;
  if (o.zip64) {
    le16(extra, 1);
    le16(extra, 16);
    le64(extra, dd ? 0 : r.usize);
    le64(extra, dd ? 0 : r.csize);
  }
  le16(h, static_cast<std::uint32_t>(extra.size()));
  put(h);
  put(r.name);
  put(extra);
}

// Sizes and CRC after the data, for entries whose local header left them 0.
void ZipWriter::writeDescriptor(const Record& r, bool zip64) {
  std::string d;
  le32(d, 0x08074b50);
  le32(d, r.crc);
  if (zip64) {
    le64(d, r.csize);
    le64(d, r.usize);
  } else {
    le32(d, static_cast<std::uint32_t>(r.csize));
    le32(d, static_cast<std::uint32_t>(r.usize));
  }
  put(d);
}

void ZipWriter::add(std::string_view name, std::string_view content, ZipEntryOptions o) {
  Record r;
  r.name = std::string(name);
  r.method = o.deflate ? 8 : 0;
  r.crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                                           static_cast<uInt>(content.size())));
  std::string data = o.deflate ? Deflater().feed(content, true) : std::string(content);
  r.usize = content.size();
  r.csize = data.size();
  writeLocal(r, o);
  put(data);
  if (o.dataDescriptor) writeDescriptor(r, o.zip64);
  records_.push_back(std::move(r));
}

void ZipWriter::addDir(std::string_view name, ZipEntryOptions o) {
  o.deflate = false;
  add(name, "", o);
  records_.back().external |= 0x10;
}

std::string ZipWriter::addGenerated(std::string_view name, std::uint64_t size,
                                    const std::function<void(std::uint64_t, std::string&)>& gen,
                                    ZipEntryOptions o) {
  o.dataDescriptor = true;
  Record r;
  r.name = std::string(name);
  r.method = o.deflate ? 8 : 0;
  writeLocal(r, o);
  Deflater def;
  crypto::Digest sha(crypto::Algorithm::SHA1);
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t done = 0;
  std::string piece;
  while (done < size || (o.deflate && done == 0 && size == 0)) {
    piece.clear();
    if (done < size) gen(done, piece);
    if (piece.size() > size - done) piece.resize(size - done);
    done += piece.size();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    sha.update(piece);
    std::string out = o.deflate ? def.feed(piece, done == size) : piece;
    r.csize += out.size();
    put(out);
    if (piece.empty()) break;
  }
  r.crc = static_cast<std::uint32_t>(crc);
  r.usize = size;
  writeDescriptor(r, o.zip64);
  records_.push_back(std::move(r));
  return sha.finishHex();
}

std::string ZipWriter::finish(bool zip64) {
  const std::uint64_t dirStart = pos_;
  for (const auto& r : records_) {
    std::string h;
    le32(h, 0x02014b50);
    le16(h, r.madeBy);
    le16(h, r.zip64 ? 45 : 20);
    le16(h, r.flags);
    le16(h, r.method);
    le32(h, 0);
    le32(h, r.crc);
    std::string extra;
    if (r.zip64) {
      le16(extra, 1);
      le16(extra, 24);
      le64(extra, r.usize);
      le64(extra, r.csize);
      le64(extra, r.offset);
    }
    le32(h, r.zip64 ? 0xffffffff : static_cast<std::uint32_t>(r.csize));
    le32(h, r.zip64 ? 0xffffffff : static_cast<std::uint32_t>(r.usize));
    le16(h, static_cast<std::uint32_t>(r.name.size()));
    le16(h, static_cast<std::uint32_t>(extra.size()));
    le16(h, 0);  // comment
    le16(h, 0);  // disk
    le16(h, 0);  // internal attributes
    le32(h, r.external);
    le32(h, r.zip64 ? 0xffffffff : static_cast<std::uint32_t>(r.offset));
    put(h);
    put(r.name);
    put(extra);
  }
  const std::uint64_t dirSize = pos_ - dirStart;
  std::string e;
  if (zip64) {
    const std::uint64_t end64 = pos_;
    le32(e, 0x06064b50);
    le64(e, 44);
    le16(e, 45);
    le16(e, 45);
    le32(e, 0);
    le32(e, 0);
    le64(e, records_.size());
    le64(e, records_.size());
    le64(e, dirSize);
    le64(e, dirStart);
    le32(e, 0x07064b50);
    le32(e, 0);
    le64(e, end64);
    le32(e, 1);
  }
  le32(e, 0x06054b50);
  le16(e, 0);
  le16(e, 0);
  le16(e, zip64 ? 0xffff : static_cast<std::uint32_t>(records_.size() & 0xffff));
  le16(e, zip64 ? 0xffff : static_cast<std::uint32_t>(records_.size() & 0xffff));
  le32(e, zip64 ? 0xffffffff : static_cast<std::uint32_t>(dirSize));
  le32(e, zip64 ? 0xffffffff : static_cast<std::uint32_t>(dirStart));
  le16(e, 0);
  put(e);
  if (toFile_) {
    file_.close();
    return {};
  }
  return std::move(mem_);
}

}  // namespace telvo::fakes
