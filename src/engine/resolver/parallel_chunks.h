// Work done alike for every entry of a large learned cache (decoding, cleaning, indexing),
// split into contiguous chunks that run side by side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace ombrel::resolver {

// Below this many entries one thread does the work: starting threads would cost more.
inline constexpr size_t kParallelEntries = 2048;
inline constexpr size_t kMaxChunkThreads = 8;

// The threads worth starting for a large list on this machine.
inline size_t MaxChunkThreads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxChunkThreads);
}

// The threads a list of n entries is worth.
inline size_t ChunkThreads(size_t n) { return n < kParallelEntries ? 1 : MaxChunkThreads(); }

// Calls work(begin, end) for at most `threads` contiguous chunks that together cover [0, n),
// the last one on the calling thread, and returns once all of them are done. Chunks must
// touch only their own entries; work must not throw on a worker.
template <typename Work>
void ForEachChunk(size_t n, size_t threads, Work&& work) {
  if (n == 0) return;
  threads = std::clamp<size_t>(threads, 1, n);
  const size_t per = (n + threads - 1) / threads;
  std::vector<std::jthread> workers;
  size_t begin = 0;
  for (; begin + per < n; begin += per) {
    workers.emplace_back([&work, begin, per] { work(begin, begin + per); });
  }
  work(begin, n);
}

}  // namespace ombrel::resolver
