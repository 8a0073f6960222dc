// The open-addressing table must answer as a map does through any mix of filing, replacing and
// removing, also when many keys share a hash or the slots' runs wrap past the table's end
// (a removal moves later keys of the run back, and one moved wrongly is lost to finds).
#include "engine/resolver/learned/cache_place_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace ombrel::resolver {
namespace {

TEST(CachePlaceTableTest, FindsWhatAMapHoldsThroughFilingReplacingAndRemoving) {
  // Keys are numbers; the hash of a key is chosen by each case to crowd the slots.
  struct Case {
    const char* name;
    size_t (*hash)(size_t);
  };
  const Case cases[] = {
      {"spread", [](size_t k) -> size_t { return k * size_t{0x9e3779b97f4a7c15ull}; }},
      {"eight hashes", [](size_t k) { return k % 8; }},
      {"near the end", [](size_t k) { return size_t{13} + (k % 5); }},  // runs wrap in a table of 16 or 32
      {"one hash", [](size_t) { return size_t{7}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(42);
    CachePlaceTable<size_t> table;
    std::map<size_t, size_t> want;  // key to value
    auto same = [](size_t key) { return [key](size_t value) { return value / 1000 == key; }; };
    for (int step = 0; step < 4000; ++step) {
      const size_t key = random() % 40;
      const size_t value = key * 1000 + static_cast<size_t>(step % 1000);  // the value names its key
      if (random() % 3 == 0) {
        EXPECT_EQ(table.erase(c.hash(key), same(key)), want.erase(key) == 1) << "step " << step;
      } else {
        table.insert_or_assign(c.hash(key), value, same(key));
        want.insert_or_assign(key, value);
      }
      ASSERT_EQ(table.size(), want.size()) << "step " << step;
      for (size_t k = 0; k < 40; ++k) {
        const size_t* got = table.find(c.hash(k), same(k));
        auto it = want.find(k);
        ASSERT_EQ(got != nullptr, it != want.end()) << "key " << k << " at step " << step;
        if (got) {
          ASSERT_EQ(*got, it->second) << "key " << k << " at step " << step;
        }
      }
    }
  }
}

TEST(CachePlaceTableTest, AResetOrMovedFromTableIsEmptyAndUsable) {
  CachePlaceTable<std::string> table;
  auto same = [](const std::string& key) { return [key](const std::string& v) { return v == key; }; };
  EXPECT_FALSE(table.find(1, same("a")));
  EXPECT_FALSE(table.erase(1, same("a")));
  table.insert_or_assign(1, "a", same("a"));
  CachePlaceTable<std::string> moved = std::move(table);
  EXPECT_TRUE(table.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_FALSE(table.find(1, same("a")));
  table.insert_or_assign(1, "a", same("a"));
  EXPECT_EQ(*table.find(1, same("a")), "a");
  ASSERT_TRUE(moved.find(1, same("a")));
  moved.reset(100);
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(moved.find(1, same("a")));
}

}  // namespace
}  // namespace ombrel::resolver
