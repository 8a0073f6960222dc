// The loaded learned cache's exact-match index: an entry's lookup key to its place in the
// file. Split by the keys' hashes into parts, so that threads fill the parts side by side,
// each in file order: filled in one map on one thread, it was the longest step of a large
// cache's load.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/resolver/parallel_chunks.h"

namespace ombrel::resolver {

class CacheExactIndex {
 public:
  // The place filed under key, or null.
  const size_t* find(const std::string& key) const;
  void insert_or_assign(const std::string& key, size_t at);
  void erase(const std::string& key);
  void clear();
  bool empty() const;

  // Files keys[at] for each at of places, in that order, so that a later place of the same key
  // wins, on up to `threads` threads. The index must be empty.
  void fill(const std::vector<size_t>& places, const std::vector<std::string>& keys, size_t threads);

 private:
  size_t partOf(std::string_view key) const;

  // As many as the threads a load uses at most; an array, so that a moved-from index is empty.
  std::array<std::unordered_map<std::string, size_t>, kMaxChunkThreads> parts_;
};

}  // namespace ombrel::resolver
