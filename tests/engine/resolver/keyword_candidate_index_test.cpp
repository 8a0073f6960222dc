#include "engine/resolver/learned/keyword_candidate_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

std::vector<size_t> Collected(const KeywordCandidateIndex& index, const std::vector<std::string>& words) {
  std::vector<size_t> ranks;
  index.collect(words, ranks);
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  return ranks;
}

// A verb and a colour said with a hundred nouns: the entry is filed under its rare noun, so
// saying one of them makes that entry alone a candidate, not the hundred that share the two
// common forms.
TEST(KeywordCandidateIndexTest, FilesAnEntryUnderItsRarestForms) {
  std::vector<std::vector<std::string>> forms;
  for (int i = 0; i < 100; ++i) forms.push_back({"engage", "red", "noun" + std::to_string(i)});
  forms.push_back({"hail", "hail"});  // all alike: its one form
  forms.push_back({});                // no forms: never a candidate
  KeywordFormCounts counts;
  for (const auto& f : forms) counts.count(f);
  EXPECT_EQ(counts.of("engage"), 100u);
  EXPECT_EQ(counts.of("hail"), 1u);  // once per entry
  KeywordCandidateIndex index;
  for (size_t rank = 0; rank < forms.size(); ++rank) index.addRarest(forms[rank], counts, rank);
  EXPECT_EQ(Collected(index, {"engage", "the", "red", "noun42"}), std::vector<size_t>{42});
  EXPECT_EQ(Collected(index, {"hail", "them"}), std::vector<size_t>{100});
  EXPECT_TRUE(Collected(index, {"engage", "red"}).empty());
}

// Whatever forms the entries have, every entry whose forms are all among the words is a
// candidate: the index may only pass over entries that cannot score.
TEST(KeywordCandidateIndexTest, NeverMissesAnEntryWhoseFormsAreAllAmongTheWords) {
  const std::vector<std::string> vocabulary{"engage", "red", "blue", "reactor", "shield", "a", "b", "c"};
  std::mt19937 random(7);
  auto pick = [&](size_t most) {
    std::vector<std::string> out(1 + random() % most);
    for (auto& w : out) w = vocabulary[random() % vocabulary.size()];
    return out;
  };
  std::vector<std::vector<std::string>> forms;
  for (int i = 0; i < 300; ++i) forms.push_back(pick(4));
  KeywordFormCounts counts;
  for (const auto& f : forms) counts.count(f);
  KeywordCandidateIndex index;
  for (size_t rank = 0; rank < forms.size(); ++rank) index.addRarest(forms[rank], counts, rank);
  for (int trial = 0; trial < 300; ++trial) {
    const std::vector<std::string> words = pick(6);
    const std::vector<size_t> got = Collected(index, words);
    for (size_t rank = 0; rank < forms.size(); ++rank) {
      const bool scores = std::all_of(forms[rank].begin(), forms[rank].end(), [&](const std::string& f) {
        return std::find(words.begin(), words.end(), f) != words.end();
      });
      if (scores) {
        EXPECT_TRUE(std::binary_search(got.begin(), got.end(), rank))
            << ::testing::PrintToString(forms[rank]) << " in " << ::testing::PrintToString(words);
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::resolver
