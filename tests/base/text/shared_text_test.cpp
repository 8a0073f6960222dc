#include "base/text/shared_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::base {
namespace {

TEST(SharedTextTest, ValueSemantics) {
  SharedText a = "policy-input";
  SharedText b = a;
  EXPECT_TRUE(b.SharesBlockWith(a));
  b = "other";  // replaces b's handle; a keeps its text
  EXPECT_EQ(a, "policy-input");
  EXPECT_EQ(b, "other");
  SharedText c = std::move(a);
  EXPECT_EQ(c, "policy-input");
  a = std::string("again");  // a moved-from text takes a new value
  EXPECT_EQ(a.view(), "again");
  EXPECT_EQ(std::string(c), "policy-input");
  EXPECT_STREQ(c.c_str(), "policy-input");
  EXPECT_EQ(c.size(), 12u);
  c = c;  // self-assignment keeps the text
  EXPECT_EQ(c, "policy-input");
}

TEST(SharedTextTest, EmptyIsNullAndEveryEmptyIsEqual) {
  const SharedText null;
  const SharedText made = "";
  const SharedText from_string = std::string();
  for (const SharedText* t : {&null, &made, &from_string}) {
    EXPECT_TRUE(t->empty());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_STREQ(t->c_str(), "");
    EXPECT_EQ(*t, null);
    EXPECT_EQ(*t, "");
  }
  SharedText cleared = "x";
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(cleared, null);
}

TEST(SharedTextTest, ComparesByContentLikeAString) {
  const struct {
    const char* a;
    const char* b;
  } cases[] = {{"", ""}, {"", "a"}, {"a", "b"}, {"ab", "a"}, {"same", "same"}, {"a\xff", "a"}};
  for (const auto& c : cases) {
    const SharedText a = c.a, b = c.b;
    const std::string sa = c.a, sb = c.b;
    EXPECT_EQ(a == b, sa == sb) << c.a << " " << c.b;
    EXPECT_EQ(a < b, sa < sb) << c.a << " " << c.b;
    EXPECT_EQ(a == sb, sa == sb);
    EXPECT_EQ(a == std::string_view(sb), sa == sb);
    EXPECT_EQ(a == c.b, sa == sb);
    EXPECT_EQ(c.b == a, sa == sb);
  }
  // A NUL inside the text counts, as in std::string.
  EXPECT_NE(SharedText(std::string_view("a\0b", 3)), SharedText("a"));
}

TEST(SharedTextTest, TableHandsOutOneBlockForEachText) {
  SharedTextTable table;
  std::string buffer = "fingerprint";
  const SharedText first = table.Intern(buffer);
  buffer = "something else";  // the table holds its own text
  const SharedText second = table.Intern("fingerprint");
  EXPECT_TRUE(second.SharesBlockWith(first));
  EXPECT_EQ(second, "fingerprint");
  EXPECT_FALSE(table.Intern("other").SharesBlockWith(first));
  EXPECT_TRUE(table.Intern("").empty());
  table.Clear();  // what was handed out outlives the table's entries
  EXPECT_EQ(first, "fingerprint");
}

// A table past its limit hands out a text it lacks without keeping it; what it kept before is
// still shared.
TEST(SharedTextTest, TableKeepsNoMoreTextsThanItsLimit) {
  SharedTextArena arena;
  SharedTextTable table;
  const SharedText a = table.Intern("a", arena, 2);
  const SharedText b = table.Intern("b", arena, 2);
  const SharedText c = table.Intern("c", arena, 2);
  EXPECT_EQ(c, "c");
  EXPECT_FALSE(table.Intern("c", arena, 2).SharesBlockWith(c));
  EXPECT_TRUE(table.Intern("a", arena, 2).SharesBlockWith(a));
  EXPECT_TRUE(table.Intern("b", arena, 2).SharesBlockWith(b));
}

// Texts made in an arena outlive it and the buffers it filled; a buffer goes with the last of
// its texts, on whichever thread drops it (the sanitizer builds see one freed early or never).
TEST(SharedTextTest, ArenaTextsOutliveTheArenaAndAreDroppedOnAnyThread) {
  std::vector<SharedText> made;
  {
    SharedTextArena arena;
    for (int i = 0; i < 20000; ++i) made.push_back(arena.Make("arena text " + std::to_string(i)));
    made.push_back(arena.Make(std::string(5000, 'x')));  // too long for a buffer: on its own
    made.push_back(arena.Make(std::string_view("a\0b", 3)));
    EXPECT_TRUE(arena.Make("").empty());
  }
  ASSERT_EQ(made.size(), 20002u);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(made[i], "arena text " + std::to_string(i));
  EXPECT_EQ(made[20000], std::string(5000, 'x'));
  EXPECT_EQ(made[20001].size(), 3u);
  const SharedText kept = made[7];
  EXPECT_TRUE(kept.SharesBlockWith(made[7]));
  SharedText assigned = "plain";
  assigned = made[9];
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&made, t] {
      for (size_t i = t; i < made.size(); i += 4) made[i].clear();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(kept, "arena text 7");
  EXPECT_STREQ(assigned.c_str(), "arena text 9");
}

// Copies of one block made and dropped on several threads at once (the sanitizer builds see
// a count that is not atomic).
TEST(SharedTextTest, ConcurrentCopiesAndDestruction) {
  std::vector<SharedText> shared(64);
  for (size_t i = 0; i < shared.size(); ++i) shared[i] = "text " + std::to_string(i % 4);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        std::vector<SharedText> mine(shared.begin(), shared.end());
        for (size_t i = 0; i < mine.size(); ++i) {
          if (mine[i] != "text " + std::to_string(i % 4)) ++wrong;
          if ((i + t + round) % 3 == 0) mine[i] = "local";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(shared[5], "text 1");
}

}  // namespace
}  // namespace ombrel::base
