// Splitting and folding as every caller understands them: key combinations, words and the
// case-insensitive comparison the stored records were first written with.
#include "base/text/split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/text/unicode.h"

namespace ombrel::base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitTest, EachFormKeepsOrDropsEmptyPartsAsItSays) {
  EXPECT_THAT(Split("a::b", ':'), ElementsAre("a", "", "b"));
  EXPECT_THAT(Split("", ':'), ElementsAre(""));
  EXPECT_THAT(Split("1:2:3:4:5", ':'), ElementsAre("1", "2", "3", "4", "5"));
  EXPECT_THAT(SplitTrimmed("LCTRL + + F", '+'), ElementsAre("LCTRL", "F"));
  EXPECT_THAT(SplitTrimmed("++", '+'), IsEmpty());
  EXPECT_THAT(SplitTrimmed("\u00a0LSHIFT\u3000+ A ", '+'), ElementsAre("LSHIFT", "A"));
  EXPECT_THAT(SplitSpaces(""), IsEmpty());
  EXPECT_THAT(SplitSpaces("open the  map"), ElementsAre("open", "the", "", "map"));
  EXPECT_THAT(Fields("  open\u00a0the\tmap \u3000"), ElementsAre("open", "the", "map"));
  EXPECT_THAT(FieldsASCII(" 12 \t\v34\r\n"), ElementsAre("12", "34"));
  EXPECT_THAT(Runs("ab-1\u00e9\xff!", [](char32_t cp) { return IsLetter(cp) || IsNumber(cp); }),
              ElementsAre("ab", "1\u00e9"));
  EXPECT_THAT(FieldsASCII("a\u00a0b"), ElementsAre("a\u00a0b"));
  EXPECT_EQ(JoinText({"open", "the", "map"}, " "), "open the map");
  EXPECT_EQ(JoinText({}, " "), "");
}

TEST(SplitTest, EqualFoldSimpleAnswersAsComparingTheLowerCasedTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"learned", "learned"},  {"Learned", "lEARNED"},   {"learned", "starter_generated"},
      {"primary", "alias"},    {"alias", "aliases"},     {"", ""},
      {"", "a"},               {"@", "`"},               {"[", "{"},
      {"Z", "z"},              {"caf\u00c9", "CAF\u00e9"}, {"caf\u00c9", "cafe"},
      {"ab", "ab\xff"},        {"ab\xff", "AB\xff"},     {"\xff", "\xfe"},
      {"\u0130", "i"},         {"stra\u00dfe", "STRASSE"}, {"\u212a", "k"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(a + " / " + b);
    const bool want = ToLowerSimple(a) == ToLowerSimple(b);
    EXPECT_EQ(EqualFoldSimple(a, b), want);
    EXPECT_EQ(EqualFoldSimple(b, a), want);
  }
}

}  // namespace
}  // namespace ombrel::base
