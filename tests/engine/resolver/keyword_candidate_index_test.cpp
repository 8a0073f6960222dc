#include "engine/resolver/keyword_candidate_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ombrel::resolver {
namespace {

// An entry is a candidate when its first form, and its first other form if any, are among the
// words; any other word order and repeats change nothing.
TEST(KeywordCandidateIndexTest, FindsEntriesWhoseFirstTwoFormsAreAmongTheWords) {
  KeywordCandidateIndex index;
  index.add("engage", "red", 0);
  index.add("engage", "blue", 1);
  index.add("red", "engage", 2);
  index.add("hail", "", 3);  // one form, or all alike
  index.add("engage", "red", 4);
  struct Case {
    std::vector<std::string> words;
    std::vector<size_t> ranks;
  };
  const Case kCases[] = {
      {{"could", "you", "engage", "that", "red", "reactor"}, {0, 2, 4}},
      {{"red", "engage"}, {0, 2, 4}},
      {{"engage", "engage"}, {}},  // a word is never its own pair
      {{"blue", "engage", "now"}, {1}},
      {{"hail", "them"}, {3}},
      {{"red", "blue"}, {}},
      {{}, {}},
  };
  for (const Case& c : kCases) {
    std::vector<size_t> ranks;
    index.collect(c.words, ranks);
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    EXPECT_EQ(ranks, c.ranks) << ::testing::PrintToString(c.words);
  }
  index.clear();
  EXPECT_TRUE(index.empty());
  std::vector<size_t> ranks;
  index.collect({"engage", "red"}, ranks);
  EXPECT_TRUE(ranks.empty());
}

}  // namespace
}  // namespace ombrel::resolver
