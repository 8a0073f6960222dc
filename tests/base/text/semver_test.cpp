#include "base/text/semver.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

TEST(SemverTest, ParsesAndPrintsBack) {
  for (const char* text :
       {"0.0.0", "1.2.3", "0.46.25", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
        "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"}) {
    auto v = ParseSemver(text);
    ASSERT_TRUE(v) << text << ": " << v.error().Message();
    EXPECT_EQ(v->ToString(), text);
  }
  auto v = ParseSemver("10.20.30-rc.1+b.2");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "2"}));
}

TEST(SemverTest, RejectsWhatTheGrammarForbids) {
  for (const char* text : {"",           "1",
                           "1.2",        "1.2.3.4",
                           "01.2.3",     "1.02.3",
                           "1.2.03",     "v1.2.3",
                           "V1.2.3",     " 1.2.3",
                           "1.2.3 ",     "1.2.3-",
                           "1.2.3+",     "1.2.3-01",
                           "1.2.3-a..b", "1.2.3-a.",
                           "1.2.3+a..b", "1.2.3-a_b",
                           "1.2.3+a#b",  "-1.2.3",
                           "1.-2.3",     "+1.2.3",
                           "1..3",       "a.b.c",
                           "1.2.3-é",    "18446744073709551616.0.0"}) {
    EXPECT_FALSE(ParseSemver(text)) << text;
  }
  auto bad = ParseSemver("1.02.3");
  EXPECT_EQ(bad.error().Message(),
            "parse version \"1.02.3\": minor version \"02\" has a leading zero");
}

TEST(SemverTest, LooseDropsOneLeadingV) {
  EXPECT_EQ(ParseSemverLoose("v1.2.3")->ToString(), "1.2.3");
  EXPECT_EQ(ParseSemverLoose("V1.2.3-rc.1")->ToString(), "1.2.3-rc.1");
  EXPECT_EQ(ParseSemverLoose("1.2.3")->ToString(), "1.2.3");
  EXPECT_FALSE(ParseSemverLoose("vv1.2.3"));
  EXPECT_FALSE(ParseSemverLoose("v"));
}

TEST(SemverTest, OrdersByPrecedence) {
  // Each strictly below the next, from the SemVer 2.0.0 examples and numeric edge cases.
  const char* ordered[] = {"0.9.99",
                           "1.0.0-0",
                           "1.0.0-9",
                           "1.0.0-10",
                           "1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-alpha.beta",
                           "1.0.0-beta",
                           "1.0.0-beta.2",
                           "1.0.0-beta.11",
                           "1.0.0-rc.1",
                           "1.0.0",
                           "1.0.1",
                           "1.1.0",
                           "1.10.0",
                           "2.0.0",
                           "10.0.0",
                           "18446744073709551615.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = ParseSemver(ordered[i]);
    auto b = ParseSemver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*b, *a) << ordered[i + 1] << " > " << ordered[i];
  }
  // Numeric pre-release identifiers beyond 64 bits still compare by value.
  EXPECT_LT(*ParseSemver("1.0.0-99999999999999999999"),
            *ParseSemver("1.0.0-100000000000000000000"));
  // Build metadata has no say in precedence.
  EXPECT_EQ(*ParseSemver("1.0.0+a"), *ParseSemver("1.0.0+b"));
  EXPECT_EQ(*ParseSemver("1.0.0-rc.1+x"), *ParseSemver("1.0.0-rc.1"));
  // Identifiers compare in ASCII order, so upper case sorts first.
  EXPECT_LT(*ParseSemver("1.0.0-Beta"), *ParseSemver("1.0.0-alpha"));
}

}  // namespace
}  // namespace ombrel::base
