#include "engine/resolver/keyword_candidate_index.h"

namespace ombrel::resolver {

void KeywordCandidateIndex::keyOf(std::string& key, std::string_view first, std::string_view second) {
  key.assign(first);
  if (second.empty()) return;
  key += '\0';
  key += second;
}

void KeywordCandidateIndex::add(std::string_view first, std::string_view second, size_t rank) {
  keyOf(addKey_, first, second);
  byPair_[addKey_].push_back(rank);
  addKey_.assign(first);
  firsts_.insert(addKey_);  // copied only when new
}

void KeywordCandidateIndex::clear() {
  byPair_.clear();
  firsts_.clear();
}

void KeywordCandidateIndex::collect(const std::vector<std::string>& words,
                                    std::vector<size_t>& ranks) const {
  if (byPair_.empty()) return;
  std::string key;
  auto take = [&](std::string_view first, std::string_view second) {
    keyOf(key, first, second);
    auto it = byPair_.find(key);
    if (it != byPair_.end()) ranks.insert(ranks.end(), it->second.begin(), it->second.end());
  };
  for (const std::string& w : words) {
    if (!firsts_.contains(w)) continue;  // no pair starts with it
    take(w, {});
    for (const std::string& other : words) {
      if (other != w && !other.empty()) take(w, other);
    }
  }
}

}  // namespace ombrel::resolver
