#include "engine/resolver/learned/keyword_candidate_index.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace ombrel::resolver {

void KeywordFormCounts::merge(const KeywordFormCounts& other) {
  for (const auto& [form, n] : other.counts_) counts_[form] += n;
}

size_t KeywordFormCounts::of(std::string_view form) const {
  auto it = counts_.find(form);
  return it == counts_.end() ? 0 : it->second;
}

void KeywordFormLists::assign(size_t i, std::vector<base::SharedText> forms) {
  if (lists_.size() <= i) lists_.resize(i + 1);
  lists_[i] = list{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(forms.size())};
  texts_.insert(texts_.end(), std::make_move_iterator(forms.begin()), std::make_move_iterator(forms.end()));
}

namespace {

template <typename Form>
std::pair<std::string_view, std::string_view> RarestPair(std::span<const Form> forms, const KeywordFormCounts& counts) {
  if (forms.empty()) return {};
  // Each form's count looked up once for both picks.
  constexpr size_t kHeld = 8;
  size_t held[kHeld];
  for (size_t i = 0; i < forms.size() && i < kHeld; ++i) held[i] = counts.of(forms[i]);
  auto rarest = [&](const std::string_view* unlike) -> std::optional<std::string_view> {
    std::optional<std::string_view> best;
    size_t bestCount = 0;
    for (size_t i = 0; i < forms.size(); ++i) {
      const std::string_view f = forms[i];
      if (unlike && f == *unlike) continue;
      const size_t n = i < kHeld ? held[i] : counts.of(f);
      if (!best || n < bestCount) {
        best = f;
        bestCount = n;
      }
    }
    return best;
  };
  const std::string_view first = *rarest(nullptr);
  const std::optional<std::string_view> second = rarest(&first);
  return {first, second.value_or(std::string_view())};
}

}  // namespace

std::pair<std::string_view, std::string_view> KeywordCandidateIndex::rarestPair(
    std::span<const std::string_view> forms, const KeywordFormCounts& counts) {
  return RarestPair(forms, counts);
}

std::pair<std::string_view, std::string_view> KeywordCandidateIndex::rarestPair(
    std::span<const base::SharedText> forms, const KeywordFormCounts& counts) {
  return RarestPair(forms, counts);
}

void KeywordCandidateIndex::keyOf(std::string& key, std::string_view first, std::string_view second) {
  key.assign(first);
  if (second.empty()) return;
  key += '\0';
  key += second;
}

KeywordCandidateIndex::textAt KeywordCandidateIndex::keep(std::string_view text) {
  const textAt t{texts_.size(), text.size()};
  texts_.append(text);
  return t;
}

void KeywordCandidateIndex::add(std::string_view first, std::string_view second, size_t rank) {
  keyOf(addKey_, first, second);
  const std::string_view key = addKey_;
  const size_t hash = std::hash<std::string_view>{}(key);
  const size_t* filed = byPair_.find(hash, [&](size_t p) { return textOf(pairs_[p].key) == key; });
  const size_t next = ranks_.size();
  ranks_.emplace_back(rank, kEnd);
  if (filed) {
    pairRanks& p = pairs_[*filed];
    ranks_[p.tail].second = next;
    p.tail = next;
  } else {
    byPair_.insert_or_assign(hash, pairs_.size(), [](size_t) { return false; });
    pairs_.push_back({keep(key), next, next});
  }
  const size_t firstHash = std::hash<std::string_view>{}(first);
  auto sameFirst = [&](textAt t) { return textOf(t) == first; };
  if (!firsts_.find(firstHash, sameFirst)) firsts_.insert_or_assign(firstHash, keep(first), sameFirst);
}

void KeywordCandidateIndex::clear() {
  texts_.clear();
  pairs_.clear();
  ranks_.clear();
  byPair_.clear();
  firsts_.clear();
}

void KeywordCandidateIndex::collect(const std::vector<std::string>& words,
                                    std::vector<size_t>& ranks) const {
  if (pairs_.empty()) return;
  std::string key;
  auto take = [&](std::string_view first, std::string_view second) {
    keyOf(key, first, second);
    const std::string_view k = key;
    const size_t* filed =
        byPair_.find(std::hash<std::string_view>{}(k), [&](size_t p) { return textOf(pairs_[p].key) == k; });
    if (!filed) return;
    for (size_t r = pairs_[*filed].head; r != kEnd; r = ranks_[r].second) ranks.push_back(ranks_[r].first);
  };
  for (const std::string& w : words) {
    const std::string_view word = w;
    // No pair starts with a word that is not a first form.
    if (!firsts_.find(std::hash<std::string_view>{}(word), [&](textAt t) { return textOf(t) == word; })) continue;
    take(w, {});
    for (const std::string& other : words) {
      if (other != w && !other.empty()) take(w, other);
    }
  }
}

}  // namespace ombrel::resolver
