// SPDX-License-Identifier: MIT
#pragma once
// Builds ZIP archives for tests: stored or deflated entries, data
// descriptors, ZIP64 records, Unix modes, and content generated piece by
// piece so that an entry of hundreds of megabytes never sits in memory.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::fakes {

struct ZipEntryOptions {
  bool deflate = true;
  bool dataDescriptor = false;  // sizes and CRC after the data, zero in the local header
  bool zip64 = false;           // 64-bit sizes and offset in ZIP64 extra fields
  std::optional<unsigned> unixMode{};  // e.g. 0100755; sets "made by Unix"
};

class ZipWriter {
 public:
  ZipWriter();                                      // into memory; see bytes()
  explicit ZipWriter(const std::filesystem::path& file);  // straight to a file
  ~ZipWriter();

  void add(std::string_view name, std::string_view content, ZipEntryOptions o = {});
  void addDir(std::string_view name, ZipEntryOptions o = {});
  // size bytes produced by gen(offset, out): gen appends the next piece to
  // out. Always written with a data descriptor. Returns the content's SHA-1.
  std::string addGenerated(std::string_view name, std::uint64_t size,
                           const std::function<void(std::uint64_t offset, std::string& out)>& gen,
                           ZipEntryOptions o = {});
  // Writes the central directory and end records; zip64 adds the ZIP64 end
  // record and locator. Returns the whole archive when writing to memory.
  std::string finish(bool zip64 = false);

 private:
  struct Record {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0, usize = 0, offset = 0;
    std::uint16_t method = 0, flags = 0, madeBy = 20;
    std::uint32_t external = 0;
    bool zip64 = false;
  };
  void put(std::string_view bytes);
  void writeLocal(Record& r, const ZipEntryOptions& o);
  void writeDescriptor(const Record& r, bool zip64);

  std::string mem_;
  std::ofstream file_;
  bool toFile_ = false;
  std::uint64_t pos_ = 0;
  std::vector<Record> records_;
};

}  // namespace telvo::fakes
