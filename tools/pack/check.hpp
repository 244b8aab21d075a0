// SPDX-License-Identifier: MIT
#pragma once
// telvo-pack check: the served pack as a player's launcher meets it. Every
// file the manifest names, its launcher build and the mirrored NeoForge
// installer are fetched from the addresses the manifest gives and compared
// with the digests and sizes it gives; with the pack's public key the
// signature is checked too. What a cache, a half-done copy or a deleted
// object would break shows up here before a player meets it.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::packtool {

struct CheckSummary {
  size_t checked = 0;                 // addresses fetched and compared
  std::vector<std::string> problems;  // one line each; empty: all served as named
};

// publicKey: the line of pack.pub; empty skips the signature.
Result<CheckSummary> checkServed(const std::string& manifestURL, const std::string& publicKey);

}  // namespace telvo::packtool
