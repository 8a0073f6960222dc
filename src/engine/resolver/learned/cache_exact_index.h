// The loaded learned cache's exact-match index: an entry's lookup key to its place in the
// file. Split by the keys' hashes into parts, so that threads fill the parts side by side,
// each in file order: filled in one map on one thread, it was the longest step of a large
// cache's load. Each part is one open-addressing table whose keys share the blocks of the
// keys given (no copy, no node, per key).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/text/shared_text.h"
#include "engine/resolver/learned/cache_place_table.h"
#include "engine/resolver/cachefile/parallel_chunks.h"

namespace ombrel::resolver {

class CacheExactIndex {
 public:
  // The place filed under key, or null.
  const size_t* find(std::string_view key) const;
  void insert_or_assign(const base::SharedText& key, size_t at);
  void erase(std::string_view key);
  void clear();
  bool empty() const;
  // Files keys[at] for each at of places, in that order, so that a later place of the same key
  // wins, on up to `threads` threads. The index must be empty.
  void fill(const std::vector<size_t>& places, const std::vector<base::SharedText>& keys, size_t threads);

 private:
  struct filed {
    base::SharedText key;
    size_t at = 0;
  };
  static size_t hashOf(std::string_view key);
  // The part of a hash: from bits the tables do not start from, so that each part's keys
  // spread over the whole of its table.
  static size_t partOf(size_t hash) { return (hash >> 32) % kMaxChunkThreads; }

  // As many as the threads a load uses at most; an array, so that a moved-from index is empty.
  std::array<CachePlaceTable<filed>, kMaxChunkThreads> parts_;
};

}  // namespace ombrel::resolver
