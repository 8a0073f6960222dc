#include "base/text/regex.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

TEST(RegexTest, MatchLimitEndsARunawayAttempt) {
  // Nested quantifiers over a run with no end to match: without a limit, 2^40 steps.
  const std::string subject = std::string(40, 'a') + "!";
  const Regex limited("(a+)+$", false, 100000);
  EXPECT_EQ(limited.Find(subject), std::nullopt);
  EXPECT_TRUE(limited.FindAll(subject).empty());
  // Within the limit it matches as ever.
  const auto m = limited.Find("xaaa");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0], "aaa");
  EXPECT_EQ(Regex("b+", true).FindAll("aBbab").size(), 2u);
}

}  // namespace
}  // namespace ombrel::base
