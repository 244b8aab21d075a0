// SPDX-License-Identifier: MIT
// libFuzzer target for the server-list ping's reply parser: whatever a game
// server sends ends in a status record or an error, with no crash, no read
// outside the input and no JSON text outside the bounds; the record then
// always writes as the page's JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "companion/slp.hpp"

using namespace telvo;
using namespace telvo::companion;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FUZZ INVARIANT: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  MemorySource in(bytes);
  int lengths = 0;
  auto text = readStatusJSON(in, [&] { ++lengths; });
  if (text) {
    if (lengths != 1) fail("latency point missed");
    if (text->empty() || text->size() > static_cast<size_t>(kMaxStatusJSON)) fail("JSON length out of bounds");
    if (text->size() > size) fail("more JSON than input");
    auto info = decodeStatus(*text);
    if (info) {
      if (!info->Online) fail("decoded but offline");
      std::string page = json::writeForPage(serverInfoJson(*info));
      if (page.empty() || page.back() != '\n') fail("page JSON without its line break");
      if (page.find_first_of("<>&") != std::string::npos) fail("unescaped < > & in page JSON");
    }
  }

  // The input as a description on its own.
  std::string plain = plainText(bytes);
  if (plain.size() > size) fail("plain text longer than its component");
  return 0;
}
