// SPDX-License-Identifier: MIT
#pragma once
// A ZIP reader over zlib's raw inflate: the central directory (ZIP64 where
// present), stored and deflated entries, entries written with data
// descriptors. Content streams out in pieces, so an entry of any size needs
// only the reader's fixed buffers. Every offset and length read from the
// archive is checked against the archive's size: a corrupt or truncated
// archive gives an error, never a read outside it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::pack {

struct ZipEntry {
  std::string name;  // as stored; '/' or '\' may separate folders
  std::uint16_t madeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t externalAttributes = 0;

  // The permission and type bits, when the archive was made on a Unix-like
  // system.
  std::optional<unsigned> unixMode() const;
  // A folder by its name (trailing separator) or by its attributes.
  bool isDir() const;
};

// Random access to the archive's bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Up to n bytes at offset; 0 at or past the end.
  virtual Result<size_t> readAt(std::uint64_t offset, void* buf, size_t n) = 0;
};

// An entry's place in the archive once its local header has been checked.
struct ZipData {
  const ZipEntry* entry = nullptr;
  std::uint64_t offset = 0;  // first byte of the stored data
};

class ZipReader {
 public:
  static Result<ZipReader> open(const std::filesystem::path& archive);
  // Over bytes in memory, which must outlive the reader.
  static Result<ZipReader> fromMemory(std::string_view bytes);
  static Result<ZipReader> fromSource(std::unique_ptr<ByteSource> source);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // In the order of the central directory.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Checks that the entry can be read (supported method, no encryption, a
  // local header where the directory says).
  Result<ZipData> openEntry(const ZipEntry& entry) const;
  // Streams the entry's content into sink, piece by piece; a sink error stops
  // it and is returned. Fails when the content is longer or shorter than the
  // directory says or its CRC-32 differs.
  Result<void> copy(const ZipData& data, const std::function<Result<void>(std::string_view)>& sink);

  // One copy's buffers. Copies that run beside each other on several threads
  // each bring their own; the archive's bytes are only read by position.
  struct Scratch {
    std::vector<unsigned char> in, out;
  };
  Result<void> copy(const ZipData& data, const std::function<Result<void>(std::string_view)>& sink,
                    Scratch& scratch) const;

 private:
  ZipReader() = default;
  Result<void> readFull(std::uint64_t offset, void* buf, size_t n) const;
  Result<void> copyStored(const ZipData& data, const std::function<Result<void>(std::string_view)>& sink,
                          Scratch& scratch) const;
  Result<void> copyDeflated(const ZipData& data, const std::function<Result<void>(std::string_view)>& sink,
                            Scratch& scratch) const;

  std::unique_ptr<ByteSource> src_;
  std::vector<ZipEntry> entries_;
  Scratch scratch_;
};

}  // namespace telvo::pack
