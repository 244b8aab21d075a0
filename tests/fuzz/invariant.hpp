// SPDX-License-Identifier: MIT
#pragma once
// A broken invariant ends the run with its reason, so libFuzzer keeps the
// input that broke it.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace telvo::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "FUZZ INVARIANT: %s\n", what.c_str());
  std::abort();
}

}  // namespace telvo::fuzz
