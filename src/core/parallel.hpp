// SPDX-License-Identifier: MIT
#pragma once
// Spreading independent pieces of work (hashing files, inflating entries)
// over the processor's cores. The threads live for one call and are joined
// before it returns; no lasting background work starts here.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace telvo {

// Runs fn(i, worker) for every i in 0..n-1 on up to `threads` threads, the
// calling one included, each index exactly once; `worker` (below `threads`)
// names the thread, so that each can keep buffers of its own. Pieces are
// handed out in order, so early ones start first. When no helper thread can
// be started, the calling thread does it all.
template <class Fn>
void parallelForWorker(size_t n, size_t threads, Fn fn) {
  std::atomic<size_t> next{0};
  auto run = [&](size_t worker) {
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i, worker);
  };
  std::vector<std::thread> pool;
  threads = std::min(threads, n);
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (auto& t : pool) t.join();
}

// The same without the thread's name.
template <class Fn>
void parallelFor(size_t n, size_t threads, Fn fn) {
  parallelForWorker(n, threads, [&](size_t i, size_t) { fn(i); });
}

}  // namespace telvo
