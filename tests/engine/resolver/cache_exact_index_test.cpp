// The exact-match index filled in parts on several threads must file what inserting every key
// in order on one thread files: the last place of a repeated key wins.
#include "engine/resolver/learned/cache_exact_index.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ombrel::resolver {
namespace {

TEST(CacheExactIndexTest, FillingInPartsFilesWhatInsertingInOrderFiles) {
  std::vector<base::SharedText> keys;
  std::vector<size_t> places;
  for (size_t i = 0; i < 5000; ++i) {
    keys.emplace_back("phrase " + std::to_string(i % 1700));  // most keys three times
    if (i % 5 != 2) places.push_back(i);                                // some places not filed
  }
  std::unordered_map<std::string, size_t> want;
  for (size_t at : places) want.insert_or_assign(keys[at].str(), at);
  for (size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{8}, size_t{20}}) {
    SCOPED_TRACE(threads);
    CacheExactIndex index;
    index.fill(places, keys, threads);
    for (const auto& [key, at] : want) {
      const size_t* got = index.find(key);
      ASSERT_TRUE(got) << key;
      EXPECT_EQ(*got, at) << key;
    }
    EXPECT_FALSE(index.find("phrase 1700"));
  }
}

TEST(CacheExactIndexTest, KeysAreFiledReplacedAndRemovedOneByOne) {
  CacheExactIndex index;
  EXPECT_TRUE(index.empty());
  index.insert_or_assign("raise shields", 3);
  index.insert_or_assign("raise shields", 7);
  index.insert_or_assign("lower shields", 1);
  EXPECT_FALSE(index.empty());
  ASSERT_TRUE(index.find("raise shields"));
  EXPECT_EQ(*index.find("raise shields"), 7u);
  index.erase("raise shields");
  EXPECT_FALSE(index.find("raise shields"));
  EXPECT_EQ(*index.find("lower shields"), 1u);

  // Handed over whole, as a prepared cache is put aside: the one left behind is empty and usable.
  CacheExactIndex parked = std::move(index);
  EXPECT_EQ(*parked.find("lower shields"), 1u);
  EXPECT_TRUE(index.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_FALSE(index.find("lower shields"));
  index.insert_or_assign("lower shields", 2);
  EXPECT_EQ(*index.find("lower shields"), 2u);
  parked.clear();
  EXPECT_TRUE(parked.empty());
}

}  // namespace
}  // namespace ombrel::resolver
