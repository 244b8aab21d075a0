// SPDX-License-Identifier: MIT
// libFuzzer target for the pack manifest: the bytes the pack server sends end
// in a manifest or an error, never a crash. The detached signature is outside
// bytes too: whatever arrives beside a manifest, a made-up signature never
// passes, and a key slot's text reads as a key or as nothing.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "crypto/signature.hpp"
#include "invariant.hpp"
#include "pack/manifest.hpp"
#include "platform/safe_join.hpp"

using namespace telvo;
using fuzz::fail;

namespace {

// Any real P-256 key: no one holds its private half in this program.
constexpr std::string_view kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE9XYMzQpQq6RNaLctes8Kv4eifNiKi0nFLCrWyj5p65XJ9fOU0fxOcu9uu3V0yrsVt2EDSyZ5bbjax8tC"
    "ViExGg==";

bool inside(const std::filesystem::path& p, const std::filesystem::path& base) {
  const std::string s = p.lexically_normal().string(), b = base.string();
  return s == b || (s.size() > b.size() && s.compare(0, b.size(), b) == 0 && s[b.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto m = pack::parseManifest(bytes)) {
    if (json::nestingDepth(bytes) > json::kMaxDepth) fail("a manifest past the nesting limit was read");
    if (m->JavaMajor == 0) fail("no Java version after decoding");
    if (m->Signed) fail("a manifest marked signed by its own bytes");
    // What the pack sync makes of each path: below the game folder or refused.
    const std::filesystem::path game = "/g/game";
    for (const auto& f : m->Files)
      if (auto p = platform::joinInside(game, f.Path); p && !inside(*p, game)) fail("file path outside: " + f.Path);
    for (const auto& d : m->StrictDirs)
      if (auto p = platform::joinInside(game, d); p && !inside(*p, game)) fail("strict folder outside: " + d);
  } else if (m.error().message.empty()) {
    fail("an error without a message");
  }

  // The last 64 bytes as a signature over the rest.
  static const auto key = crypto::parsePublicKey(kKey);
  if (!key) fail("the built-in test key does not read");
  if (size >= crypto::kSignatureSize) {
    const size_t cut = size - crypto::kSignatureSize;
    if (crypto::verifySignature(*key, bytes.substr(0, cut), bytes.substr(cut))) fail("a made-up signature passed");
  }
  if (crypto::verifySignature(*key, bytes, bytes)) fail("a made-up signature passed");

  // The key slot's text: a key that reads writes back as text that reads the same.
  if (auto k = crypto::parsePublicKey(bytes)) {
    auto again = crypto::parsePublicKey(crypto::publicKeyText(*k));
    if (!again || again->xy != k->xy) fail("a key does not survive its own text");
  }
  return 0;
}
