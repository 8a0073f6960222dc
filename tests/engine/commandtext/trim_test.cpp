#include "engine/commandtext/trim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ombrel::commandtext {
namespace {

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \t\n"), "");
  EXPECT_EQ(TrimSpace("\u00a0 a b\u3000\r\n"), "a b");
  EXPECT_EQ(TrimSpace("x"), "x");
  EXPECT_EQ(TrimLower("  Ünïcode A "), "ünïcode a");
}

// The quick ASCII ends must trim exactly as the general trim, invalid bytes and Unicode white
// space next to them included.
TEST(TrimTest, AnswersAsTheGeneralTrim) {
  const std::string pieces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\x1c", "\x85", "\xc2\x85",
                                "\u00a0", "\u3000", "\u2009", "\xe2", "\xe2\x80", "\xff", "a", "Z",
                                "-", "\u00e9", "0"};
  std::mt19937 rng(54);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 6);
    for (int k = 0; k < length; ++k) text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(TrimSpace(text), base::TrimSpace(text)) << testing::PrintToString(text);
    ASSERT_EQ(TrimLower(text), base::TrimLower(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace ombrel::commandtext
