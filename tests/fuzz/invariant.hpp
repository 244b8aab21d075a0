// SPDX-License-Identifier: MIT
#pragma once
// A broken invariant ends the run with its reason, so libFuzzer keeps the
// input that broke it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace telvo::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "FUZZ INVARIANT: %s\n", what.c_str());
  std::abort();
}

// A folder of the run's own for files a target writes: made once, below
// $FUZZ_SCRATCH (or /tmp), named after what.
inline std::filesystem::path scratchDir(const std::string& what) {
  static const std::filesystem::path dir = [&] {
    const char* base = std::getenv("FUZZ_SCRATCH");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/telvo-" + what + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) fail("mkdtemp");
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace telvo::fuzz
