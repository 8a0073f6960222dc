#include "base/files/keyed_merge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombrel::base {
namespace {

using Records = std::map<std::string, std::string>;
using Side = std::optional<std::string>;  // none: the key is not there

Records One(const Side& v) { return v ? Records{{"k", *v}} : Records{}; }
Side Of(const Records& m) {
  auto it = m.find("k");
  return it == m.end() ? Side() : Side(it->second);
}

// One key as this process last read it (base), holds it now (mine) and finds it stored (theirs).
TEST(KeyedMergeTest, EachKeyFollowsTheRemovalRule) {
  struct Case {
    const char* name;
    Side base, mine, theirs, want;
  };
  const Case cases[] = {
      {"untouched", "a", "a", "a", "a"},
      {"they changed it", "a", "a", "b", "b"},
      {"I changed it", "a", "b", "a", "b"},
      {"both changed: mine goes over", "a", "b", "c", "b"},
      {"both removed", "a", {}, {}, {}},
      {"they removed it, I left it", "a", "a", {}, {}},
      {"they removed it, I changed it", "a", "b", {}, "b"},
      {"I removed it, they left it", "a", {}, "a", {}},
      {"I removed it, they changed it", "a", {}, "c", {}},
      {"added on both sides: mine goes over", {}, "b", "c", "b"},
      {"added by them", {}, {}, "c", "c"},
      {"added by me", {}, "b", {}, "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Of(MergeKeyed(One(c.base), One(c.mine), One(c.theirs))), c.want) << c.name;
  }
}

TEST(KeyedMergeTest, KeysMergeOneByOne) {
  const Records base{{"gone", "1"}, {"kept", "1"}, {"mine", "1"}, {"theirs", "1"}};
  const Records mine{{"kept", "1"}, {"mine", "2"}, {"theirs", "1"}, {"new", "1"}};
  const Records theirs{{"gone", "1"}, {"kept", "1"}, {"mine", "1"}, {"theirs", "3"}, {"other", "1"}};
  EXPECT_EQ(MergeKeyed(base, mine, theirs),
            (Records{{"kept", "1"}, {"mine", "2"}, {"theirs", "3"}, {"new", "1"}, {"other", "1"}}));
}

// Taking theirs in while this process still has changes to save: the merged records and the
// rebased base must leave exactly this process's changes as changes, whatever each side held.
TEST(KeyedMergeTest, RebaseKeepsPendingChangesAndOnlyThem) {
  const Side values[] = {Side(), Side("a"), Side("b")};
  for (const Side& base : values) {
    for (const Side& mine : values) {
      for (const Side& theirs : values) {
        const Records merged = MergeKeyed(One(base), One(mine), One(theirs));
        const Records rebased = RebaseKeyed(One(base), One(mine), One(theirs));
        const bool pending = base != mine;
        EXPECT_EQ(KeyChanged(rebased, merged, std::string("k")), pending)
            << base.value_or("-") << mine.value_or("-") << theirs.value_or("-");
        EXPECT_EQ(Of(rebased), pending ? base : theirs)
            << base.value_or("-") << mine.value_or("-") << theirs.value_or("-");
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::base
