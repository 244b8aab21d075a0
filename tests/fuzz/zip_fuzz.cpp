// SPDX-License-Identifier: MIT
// libFuzzer target for the ZIP reader and unzip. Any archive must end in
// success or an error: no crash, no hang, no read outside the input, no name
// joined outside the target, and no file written anywhere but below it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "invariant.hpp"
#include "pack/unzip.hpp"
#include "pack/zip.hpp"
#include "platform/safe_join.hpp"

namespace fs = std::filesystem;
using namespace telvo;
using fuzz::fail;

namespace {

bool inside(const fs::path& p, const fs::path& target) {
  const std::string s = p.string(), t = target.string();
  if (s.find('\0') != std::string::npos) return false;
  return s == t || (s.size() > t.size() && s.compare(0, t.size(), t) == 0 && s[t.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto z = pack::ZipReader::fromMemory(bytes);
  if (!z) return 0;
  const fs::path box = fuzz::scratchDir("zipfuzz");
  const fs::path target = box / "t";

  // Every name either joins below the target or is refused.
  std::uint64_t declared = 0;
  for (const auto& e : z->entries()) {
    if (auto p = platform::joinInside(target, e.name); p && !inside(p->lexically_normal(), target))
      fail("name joined outside: " + e.name);
    declared += std::min<std::uint64_t>(e.size, 1ull << 40);
  }

  // Read every entry in memory; output never exceeds what the directory says.
  std::uint64_t total = 0;
  for (const auto& e : z->entries()) {
    auto d = z->openEntry(e);
    if (!d) continue;
    std::uint64_t got = 0;
    auto r = z->copy(*d, [&](std::string_view s) -> Result<void> {
      got += s.size();
      total += s.size();
      if (got > e.size) fail("more content than declared");
      if (total > (64u << 20)) return makeError("enough");
      return {};
    });
    if (r && got != e.size) fail("success with a short entry");
  }

  // The real thing, on disk, when it stays small.
  if (declared <= (4u << 20) && z->entries().size() <= 64) {
    (void)pack::unzip(*z, target);
    for (const auto& x : fs::directory_iterator(box))
      if (x.path() != target) fail("written beside the target: " + x.path().string());
    std::error_code ec;
    fs::remove_all(target, ec);
  }
  return 0;
}
