#include "engine/resolver/cache_exact_index.h"

#include <functional>

namespace ombrel::resolver {

size_t CacheExactIndex::partOf(std::string_view key) const {
  return std::hash<std::string_view>{}(key) % parts_.size();
}

const size_t* CacheExactIndex::find(const std::string& key) const {
  const auto& part = parts_[partOf(key)];
  auto it = part.find(key);
  return it == part.end() ? nullptr : &it->second;
}

void CacheExactIndex::insert_or_assign(const std::string& key, size_t at) {
  parts_[partOf(key)].insert_or_assign(key, at);
}

void CacheExactIndex::erase(const std::string& key) { parts_[partOf(key)].erase(key); }

void CacheExactIndex::clear() {
  for (auto& part : parts_) part.clear();
}

bool CacheExactIndex::empty() const {
  for (const auto& part : parts_) {
    if (!part.empty()) return false;
  }
  return true;
}

void CacheExactIndex::fill(const std::vector<size_t>& places, const std::vector<std::string>& keys,
                           size_t threads) {
  // Each key's part is worked out once, side by side; then each thread fills its own parts,
  // passing over the others' keys.
  std::vector<unsigned char> partAt(places.size());
  ForEachChunk(places.size(), threads, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) partAt[i] = static_cast<unsigned char>(partOf(keys[places[i]]));
  });
  ForEachChunk(parts_.size(), threads, [&](size_t first, size_t last) {
    for (size_t p = first; p < last; ++p) parts_[p].reserve(places.size() / parts_.size() + 1);
    for (size_t i = 0; i < places.size(); ++i) {
      if (partAt[i] < first || partAt[i] >= last) continue;
      parts_[partAt[i]].insert_or_assign(keys[places[i]], places[i]);
    }
  });
}

}  // namespace ombrel::resolver
