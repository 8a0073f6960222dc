#include "engine/commandtext/trim.h"

#include <gtest/gtest.h>

namespace ombrel::commandtext {
namespace {

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \t\n"), "");
  EXPECT_EQ(TrimSpace("\u00a0 a b\u3000\r\n"), "a b");
  EXPECT_EQ(TrimSpace("x"), "x");
  EXPECT_EQ(TrimLower("  Ünïcode A "), "ünïcode a");
}

}  // namespace
}  // namespace ombrel::commandtext
