#include "engine/resolver/keyword_candidate_index.h"

#include <algorithm>

namespace ombrel::resolver {

void KeywordFormCounts::count(const std::vector<std::string>& forms) {
  for (auto it = forms.begin(); it != forms.end(); ++it) {
    if (std::find(forms.begin(), it, *it) == it) ++counts_[*it];
  }
}

void KeywordFormCounts::merge(const KeywordFormCounts& other) {
  for (const auto& [form, n] : other.counts_) counts_[form] += n;
}

size_t KeywordFormCounts::of(std::string_view form) const {
  auto it = counts_.find(form);
  return it == counts_.end() ? 0 : it->second;
}

void KeywordCandidateIndex::addRarest(const std::vector<std::string>& forms, const KeywordFormCounts& counts,
                                      size_t rank) {
  if (forms.empty()) return;
  const auto [first, second] = rarestPair(forms, counts);
  add(first, second, rank);
}

std::pair<std::string_view, std::string_view> KeywordCandidateIndex::rarestPair(
    const std::vector<std::string>& forms, const KeywordFormCounts& counts) {
  if (forms.empty()) return {};
  // Each form's count looked up once for both picks.
  constexpr size_t kHeld = 8;
  size_t held[kHeld];
  for (size_t i = 0; i < forms.size() && i < kHeld; ++i) held[i] = counts.of(forms[i]);
  auto rarest = [&](const std::string* unlike) {
    const std::string* best = nullptr;
    size_t bestCount = 0;
    for (size_t i = 0; i < forms.size(); ++i) {
      const std::string& f = forms[i];
      if (unlike && f == *unlike) continue;
      const size_t n = i < kHeld ? held[i] : counts.of(f);
      if (!best || n < bestCount) {
        best = &f;
        bestCount = n;
      }
    }
    return best;
  };
  const std::string* first = rarest(nullptr);
  const std::string* second = rarest(first);
  return {*first, second ? std::string_view(*second) : std::string_view()};
}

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
