// The proximity scan's candidates: indexed learned entries by two different keyword forms.
// Every keyword must be among the utterance's words for an entry to score, so any two of its
// forms find it; the two that the fewest entries hold are taken, so that a pair shared by a
// large part of the list (a verb and a colour said with hundreds of nouns) does not make every
// one of those entries a candidate. An entry is looked up by pairs of the words; words that
// start no entry's pair are passed over at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/shared_text.h"
#include "engine/resolver/learned/cache_place_table.h"

namespace ombrel::resolver {

// How many entries hold each form (an entry's repeated form counted once). The forms are
// referred to, not copied: they must outlive the counts.
class KeywordFormCounts {
 public:
  // forms: a list of texts (std::string or base::SharedText).
  template <typename Forms>
  void count(const Forms& forms) {
    for (auto it = std::begin(forms); it != std::end(forms); ++it) {
      if (std::find(std::begin(forms), it, *it) == it) ++counts_[std::string_view(*it)];
    }
  }
  // Adds other's counts (of another part of the same list).
  void merge(const KeywordFormCounts& other);
  size_t of(std::string_view form) const;

 private:
  std::unordered_map<std::string_view, size_t> counts_;
};

// Each entry's keyword forms (by position), held in one list of texts with a place and a count
// an entry, not a list an entry: a hundred thousand lists of their own were one allocation an
// entry on threads that share the allocator's locks. The texts themselves are shared blocks.
class KeywordFormLists {
 public:
  // n entries, entry i with room for room(i) forms, each empty until set.
  template <typename Room>
  void reserve(size_t n, Room room) {
    clear();
    lists_.resize(n);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      lists_[i].at = static_cast<uint32_t>(total);
      total += room(i);
    }
    texts_.resize(total);
  }
  // Entry i's forms, one made of each of its keywords, within the room reserve gave it;
  // entries may be set side by side.
  template <typename Keywords, typename Make>
  void fill(size_t i, const Keywords& keywords, Make make) {
    list& l = lists_[i];
    size_t count = 0;
    for (const auto& k : keywords) texts_[l.at + count++] = make(k);
    l.count = static_cast<uint32_t>(count);
  }
  // Replaces entry i's forms (growing the list to i + 1 entries); the old ones' places stay
  // unused until the next reserve.
  void assign(size_t i, std::vector<base::SharedText> forms);
  void resize(size_t n) { lists_.resize(n); }
  void clear() {
    lists_.clear();
    texts_.clear();
  }
  size_t size() const { return lists_.size(); }
  std::span<const base::SharedText> of(size_t i) const {
    if (i >= lists_.size()) return {};
    return std::span<const base::SharedText>(texts_.data() + lists_[i].at, lists_[i].count);
  }

 private:
  struct list {
    uint32_t at = 0, count = 0;
  };
  std::vector<list> lists_;
  std::vector<base::SharedText> texts_;
};

class KeywordCandidateIndex {
 public:
  // Files rank under the entry's rarest form and its rarest other form (the earlier of equally
  // rare ones), or under its one form; nothing for an entry without forms.
  template <typename Forms>
  void addRarest(const Forms& forms, const KeywordFormCounts& counts, size_t rank) {
    const std::vector<std::string_view> views(std::begin(forms), std::end(forms));
    if (views.empty()) return;
    const auto [first, second] = rarestPair(views, counts);
    add(first, second, rank);
  }
  // The two forms addRarest files an entry under (the second empty for an entry of one form);
  // reads only its arguments, so entries may be picked side by side and added in order.
  static std::pair<std::string_view, std::string_view> rarestPair(std::span<const std::string_view> forms,
                                                                  const KeywordFormCounts& counts);
  static std::pair<std::string_view, std::string_view> rarestPair(std::span<const base::SharedText> forms,
                                                                  const KeywordFormCounts& counts);
  // rank (a place in the candidate list) is filed under its first form and first other form;
  // under the first alone when second is empty.
  void add(std::string_view first, std::string_view second, size_t rank);
  void clear();
  bool empty() const { return pairs_.empty(); }

  // Appends the ranks filed under a word alone or a word and another word (in no order, with
  // repeats).
  void collect(const std::vector<std::string>& words, std::vector<size_t>& ranks) const;

 private:
  static void keyOf(std::string& key, std::string_view first, std::string_view second);
  // A text of texts_, by where it starts and its size.
  struct textAt {
    size_t at = 0, size = 0;
  };
  // The ranks filed under one pair: a list through ranks_, in the order they were added.
  struct pairRanks {
    textAt key;
    size_t head = 0, tail = 0;
  };
  static constexpr size_t kEnd = SIZE_MAX;
  std::string_view textOf(textAt t) const { return std::string_view(texts_).substr(t.at, t.size); }
  textAt keep(std::string_view text);

  // A hundred thousand entries' pairs filed in one buffer of texts and a few flat lists, not
  // a node, a key and a list each: filing them was the longest step of the index's rebuild.
  std::string texts_;                               // every pair's key and first form
  std::vector<pairRanks> pairs_;
  std::vector<std::pair<size_t, size_t>> ranks_;    // a rank and the next one's place (or kEnd)
  CachePlaceTable<size_t> byPair_;                  // a key's hash to its place in pairs_
  CachePlaceTable<textAt> firsts_;                  // the first forms, by their hash
  std::string addKey_;  // reused by every add of a rebuild
};

}  // namespace ombrel::resolver
