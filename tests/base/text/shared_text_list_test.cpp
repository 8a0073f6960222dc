#include "base/text/shared_text_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ombrel::base {
namespace {

// Lists that must stay apart: an empty text is a member, and a text's bytes never run into the
// next one's size.
TEST(SharedTextListTest, HoldsEachListAsItWasGiven) {
  const std::vector<std::vector<std::string>> cases{
      {},
      {""},
      {"", ""},
      {"fire"},
      {"fire", "missile"},
      {"fire missile"},
      {std::string("a\0b", 3), "\xc3\xa9"},
      {std::string(300, 'k'), "", std::string(2000, 'z')},
  };
  SharedTextArena arena;
  std::string scratch;
  for (const auto& texts : cases) {
    const SharedTextList own(texts);
    const SharedTextList made = SharedTextList::Make(texts, arena, scratch);
    for (const SharedTextList& list : {own, made}) {
      EXPECT_EQ(list.size(), texts.size());
      EXPECT_EQ(list.empty(), texts.empty());
      EXPECT_EQ(list.vector(), texts);
      EXPECT_TRUE(list == texts);
      EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), texts);
    }
    EXPECT_EQ(own, made);
    for (const auto& other : cases) {
      EXPECT_EQ(own == SharedTextList(other), texts == other) << own << " / " << SharedTextList(other);
    }
  }
}

TEST(SharedTextListTest, ListsOutliveTheirArenaAndCopiesShareThem) {
  SharedTextList kept;
  {
    SharedTextArena arena;
    kept = SharedTextList::Make(std::vector<std::string>{"open", "map"}, arena);
  }
  const SharedTextList copy = kept;
  kept = {};
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(copy, (SharedTextList{"open", "map"}));
  std::ostringstream out;
  out << copy;
  EXPECT_EQ(out.str(), R"(["open", "map"])");
}

}  // namespace
}  // namespace ombrel::base
