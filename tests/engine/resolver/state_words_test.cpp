#include "engine/resolver/learned/state_words.h"

#include <gtest/gtest.h>

namespace ombrel::resolver {
namespace {

TEST(StateWordsTest, SignaturesAndIntentsOfPhrases) {
  struct Case {
    const char* phrase;
    const char* signature;
    unsigned intents;  // 1 on, 2 off, 4 increase, 8 decrease
  };
  const Case kCases[] = {
      {"open the cargo door", "positive", 1},
      {"Close the cargo door", "negative", 2},
      {"open and close", "positive+negative", 3},
      {"stow landing gear", "negative", 2},      // in both lists of its side
      {"raise shields to max", "positive", 4},
      {"lower the power and boost engines", "negative", 12},
      {"turn up the volume", "positive", 4},
      {"set the deactivated flag", "", 2},
      {"upward openings", "", 0},               // whole words only
      {"", "", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(StateSignature(c.phrase), c.signature) << c.phrase;
    EXPECT_EQ(stateIntentForPhrase(c.phrase), c.intents) << c.phrase;
  }
}

}  // namespace
}  // namespace ombrel::resolver
