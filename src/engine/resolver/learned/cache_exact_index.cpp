#include "engine/resolver/learned/cache_exact_index.h"

#include <functional>

namespace ombrel::resolver {

size_t CacheExactIndex::hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

const size_t* CacheExactIndex::find(std::string_view key) const {
  const size_t h = hashOf(key);
  const filed* f = parts_[partOf(h)].find(h, [&](const filed& x) { return x.key == key; });
  return f ? &f->at : nullptr;
}

void CacheExactIndex::insert_or_assign(const base::SharedText& key, size_t at) {
  const size_t h = hashOf(key);
  parts_[partOf(h)].insert_or_assign(h, filed{key, at}, [&](const filed& x) { return x.key == key; });
}

void CacheExactIndex::erase(std::string_view key) {
  const size_t h = hashOf(key);
  parts_[partOf(h)].erase(h, [&](const filed& x) { return x.key == key; });
}

void CacheExactIndex::clear() {
  for (auto& part : parts_) part.clear();
}

bool CacheExactIndex::empty() const {
  for (const auto& part : parts_) {
    if (!part.empty()) return false;
  }
  return true;
}

void CacheExactIndex::fill(const std::vector<size_t>& places, const std::vector<base::SharedText>& keys,
                           size_t threads) {
  // Each key's hash is worked out once, side by side; then each thread fills its own parts,
  // passing over the others' keys.
  std::vector<size_t> hashes(places.size());
  ForEachChunk(places.size(), threads, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) hashes[i] = hashOf(keys[places[i]]);
  });
  ForEachChunk(parts_.size(), threads, [&](size_t first, size_t last) {
    for (size_t p = first; p < last; ++p) parts_[p].reset(places.size() / parts_.size() + 1);
    for (size_t i = 0; i < places.size(); ++i) {
      const size_t p = partOf(hashes[i]);
      if (p < first || p >= last) continue;
      const base::SharedText& key = keys[places[i]];
      parts_[p].insert_or_assign(hashes[i], filed{key, places[i]}, [&](const filed& x) { return x.key == key; });
    }
  });
}

}  // namespace ombrel::resolver
