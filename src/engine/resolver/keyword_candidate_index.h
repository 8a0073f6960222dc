// The proximity scan's candidates: indexed learned entries by their first two different keyword
// forms. Every keyword must be among the utterance's words for an entry to score, so an entry is
// looked up by pairs of those words; words that start no entry's pair are passed over at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ombrel::resolver {

class KeywordCandidateIndex {
 public:
  // rank (a place in the candidate list) is filed under its first form and first other form;
  // under the first alone when second is empty.
  void add(std::string_view first, std::string_view second, size_t rank);
  void clear();
  bool empty() const { return byPair_.empty(); }

  // Appends the ranks filed under a word alone or a word and another word (in no order, with
  // repeats).
  void collect(const std::vector<std::string>& words, std::vector<size_t>& ranks) const;

 private:
  static void keyOf(std::string& key, std::string_view first, std::string_view second);

  std::unordered_map<std::string, std::vector<size_t>> byPair_;
  std::unordered_set<std::string> firsts_;
  std::string addKey_;  // reused by every add of a rebuild
};

}  // namespace ombrel::resolver
