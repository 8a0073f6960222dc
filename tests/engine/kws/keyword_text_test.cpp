#include "engine/kws/keyword_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/kws/keyword_tokens.h"
#include "engine/kws/phone_dict.h"

namespace ombrel::kws {
namespace {

PhoneDict Parse(const std::string& text) {
  std::istringstream in(text);
  std::optional<PhoneDict> d = ParsePhoneDict(in);
  EXPECT_TRUE(d);
  return d.value_or(PhoneDict{});
}

TEST(PhoneDictTest, SplitsAtTheFirstSpaceSkipsBadLinesAndLaterLinesWin) {
  PhoneDict d = Parse(
      "HEY HH EY1\n"
      "\n"
      "NOSPACE\n"
      "JARVIS JH AA1 R V IH0 S\r\n"
      "HEY HH EY2\n"
      "TWO  T UW1\n"
      "LAST L AE1 S T");
  EXPECT_EQ(d, (PhoneDict{{"HEY", "HH EY2"},
                          {"JARVIS", "JH AA1 R V IH0 S"},
                          {"TWO", " T UW1"},
                          {"LAST", "L AE1 S T"}}));
}

TEST(PhoneDictTest, AnOverlongLineMakesTheDictionaryUnreadable) {
  std::string ok = "A " + std::string(kMaxPhoneDictLine - 2, 'x') + "\n";
  std::istringstream fits(ok);
  EXPECT_TRUE(ParsePhoneDict(fits));
  std::istringstream too_long("A " + std::string(kMaxPhoneDictLine - 1, 'x') + "\nB b\n");
  EXPECT_FALSE(ParsePhoneDict(too_long));
  EXPECT_FALSE(LoadPhoneDict("/nonexistent/en.phone"));
}

const PhoneDict kDict{{"HEY", "HH EY1"}, {"JARVIS", "JH AA1 R V IH0 S"}, {"OMBREL", "AA1 M B R AH0 L"},
                      {"HEY-JARVIS!", "X"}};

TEST(KeywordLineTest, PhonemesThenTheUpperCaseLabel) {
  EXPECT_EQ(wordToPhonemes(kDict, "hey jarvis").value(), "HH EY1 JH AA1 R V IH0 S @HEY_JARVIS");
  // Letter case and white space between words do not matter.
  EXPECT_EQ(wordToPhonemes(kDict, "  HEY \t Jarvis ").value(),
            "HH EY1 JH AA1 R V IH0 S @HEY_JARVIS");
  // A hyphenated phrase is one word, marks included.
  EXPECT_EQ(wordToPhonemes(kDict, "hey-jarvis!").value(), "X @HEY-JARVIS!");
}

TEST(KeywordLineTest, Errors) {
  EXPECT_TRUE(base::Is(wordToPhonemes(kDict, " \t ").error(), EmptyKeyword()));
  base::Error e = wordToPhonemes(kDict, "hey \"jim\"").error();
  EXPECT_EQ(e.Message(), R"(word "\"jim\"" not found in phone dictionary)");
  EXPECT_TRUE(base::Is(e, WordNotInPhoneDictionary()));
  EXPECT_EQ(wordToPhonemes(kDict, "hey-there").error().Message(),
            R"(word "hey-there" not found in phone dictionary)");
}

TEST(KeywordMatchTest, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"@HEY_JARVIS", "hey jarvis"},
      {"  Hey-Jarvis!  ", "hey jarvis"},
      {"hey__jarvis 2", "hey jarvis 2"},
      {"héy jarvis", "hy jarvis"},  // letters outside ASCII are dropped
      {"!!!", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeKeywordMatchText(c.in), c.out) << c.in;
}

TEST(KeywordMatchTest, Classification) {
  struct Case {
    const char* detected;
    const char* system;
    const char* profile;
    const char* want;
  } cases[] = {
      {"HH EY1 @HEY_JARVIS", "hey jarvis", "", "system"},
      {"@COMPUTER", "hey jarvis", "computer", "profile"},
      // The runtime reports the label without its "@".
      {"HEY_JARVIS", "hey jarvis", "computer", "system"},
      {"COMPUTER", "hey jarvis", "computer", "profile"},
      {"hey-jarvis!", "Hey Jarvis", "computer", "system"},
      // Neither label nor word: empty with both set, the one class with one set.
      {"SOMETHING_ELSE", "hey jarvis", "computer", ""},
      {"SOMETHING_ELSE", "", "computer", "profile"},
      {"SOMETHING_ELSE", "hey jarvis", "", "system"},
      {"SOMETHING_ELSE", "", "", ""},
      // The system word is tried first.
      {"HEY_JARVIS_COMPUTER", "computer", "hey jarvis", "system"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyDetectedKeyword(c.detected, c.system, c.profile), c.want)
        << c.detected << " / " << c.system << " / " << c.profile;
  }
}

TEST(KeywordTokensTest, OnlyModelTokensAndWellFormedEntries) {
  const TokenSet tokens{"H", "E", "Y", "▁", ":7"};
  EXPECT_TRUE(KeywordsUseOnlyTokens("H E Y @HEY\nH E Y ▁ H E Y :1.5 #0.3 @HEY_HEY", tokens));
  EXPECT_TRUE(KeywordsUseOnlyTokens("H :7 @X", tokens));  // a token that looks like a score
  EXPECT_TRUE(KeywordsUseOnlyTokens("", tokens));
  EXPECT_FALSE(KeywordsUseOnlyTokens("H E Y Q @HEYQ", tokens));
  EXPECT_FALSE(KeywordsUseOnlyTokens("H E Y :abc @HEY", tokens));
  EXPECT_FALSE(KeywordsUseOnlyTokens("H E Y #1e99 @HEY", tokens));
  EXPECT_FALSE(KeywordsUseOnlyTokens("H E Y :", tokens));
}

}  // namespace
}  // namespace ombrel::kws
