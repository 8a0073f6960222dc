// Work done alike for every entry of a large learned cache (decoding, cleaning, indexing),
// split into contiguous chunks that run side by side.
#pragma once

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "base/concurrency/heap_release.h"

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

// The allocator arenas the process limits glibc to, 0 when it sets no limit: the program's
// own limit (SetAllocatorArenas, beside its mallopt) or else MALLOC_ARENA_MAX, which glibc
// reads too.
inline std::atomic<size_t>& allocatorArenasSetting() {
  static std::atomic<size_t> arenas{0};
  return arenas;
}
inline void SetAllocatorArenas(size_t arenas) { allocatorArenasSetting().store(arenas); }
inline size_t AllocatorArenas() {
  if (const size_t set = allocatorArenasSetting().load()) return set;
  static const size_t fromEnvironment = [] {
    const char* v = std::getenv("MALLOC_ARENA_MAX");
    size_t n = 0;
    if (v && *v) std::from_chars(v, v + std::strlen(v), n);
    return n;
  }();
  return fromEnvironment;
}

// The threads a list of n entries is worth for work that is mostly allocation (the cleaning
// and the index of a loaded cache, which copy and lower-case texts): no more than the
// allocator's arenas, since threads beyond them queue on the arenas' locks. Under two arenas,
// eight threads cleaned and indexed 10,000 entries in about 1.6 times the time of two.
inline size_t AllocatingChunkThreads(size_t n) {
  const size_t threads = ChunkThreads(n);
  const size_t arenas = AllocatorArenas();
  return arenas == 0 ? threads : std::clamp<size_t>(arenas, 1, threads);
}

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
    workers.emplace_back(base::JThread("Resolver", [&work, begin, per] { work(begin, begin + per); }));
  }
  work(begin, n);
}

// A list of n values made at once, its block's pages faulted in on `threads` threads first: a
// list of a large cache's entries is tens of megabytes freshly mapped, and faulting it in on
// one thread, a page at a time, took longer than decoding into it on all of them.
template <typename T>
std::vector<T> SizedFaultedSideBySide(size_t n, size_t threads) {
  std::vector<T> v;
  v.reserve(n);
  char* const block = reinterpret_cast<char*>(v.data());
  const size_t bytes = n * sizeof(T);
  constexpr size_t kPart = size_t{1} << 20;
  if (bytes >= 4 * kPart) {
    ForEachChunk((bytes + kPart - 1) / kPart, threads, [&](size_t begin, size_t end) {
      base::PopulatePages(block + begin * kPart, std::min(bytes, end * kPart) - begin * kPart);
    });
  }
  v.resize(n);
  return v;
}

}  // namespace ombrel::resolver
