#include "engine/commandtext/command_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ombrel::commandtext {
namespace {

struct Case {
  const char* input;
  const char* canonical;
  const char* manual;
};

TEST(CommandTextTest, BothForms) {
  const Case kCases[] = {
      {"", "", ""},
      {" \t\n ", "", ""},
      {"?!", "", ""},
      {"  Open   the MAP!! ", "open the map", "open the map"},
      {"¿Qué?", "qué", "qué"},
      {"what's up?", "what's up", "what s up"},
      {"-10", "10", "10"},
      {"+10", "+10", "10"},
      {"volume -10", "volume -10", "volume 10"},
      {"Don't shoot!", "don't shoot", "don t shoot"},
      {"F-16 gear-up", "f-16 gear-up", "f 16 gear up"},
      {"x²", "x²", "x²"},
      {"½ Ⅻ", "½ ⅻ", "½ ⅻ"},  // other and letter numbers are words
      {"open the map.", "open the map", "open the map"},
      {"OPEN MAP", "open map", "open map"},
      {"«open»\u00a0map\u3000", "open» map", "open map"},  // no-break and ideographic spaces
      {"$5 ^_^ ~`|", "$5 ^_^ ~`|", "5"},               // symbols stay, "_" is punctuation
      {"(hello)", "hello", "hello"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", "σίσυφοσ"},  // simple mapping: no final sigma
      {"İstanbul", "istanbul", "istanbul"},  // simple mapping: U+0130 is plain i
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Canonical(c.input), c.canonical) << c.input;
    EXPECT_EQ(ManualPhrase(c.input), c.manual) << c.input;
  }
}

TEST(CommandTextTest, DecomposedAndPrecomposedAgree) {
  const std::string precomposed = "Caf\u00e9 cr\u00e8me";
  const std::string decomposed = "Cafe\u0301 cre\u0300me";
  EXPECT_EQ(Canonical(decomposed), Canonical(precomposed));
  EXPECT_EQ(ManualPhrase(decomposed), ManualPhrase(precomposed));
  EXPECT_EQ(Canonical(precomposed), "caf\u00e9 cr\u00e8me");
  // A combining mark with no precomposed partner stays inside its word.
  EXPECT_EQ(ManualPhrase("q\u0307x-y"), "q\u0307x y");
  // Upper-case forms whose lower case composes differently still normalise to NFC.
  EXPECT_EQ(Canonical("E\u0301"), "\u00e9");
}

TEST(CommandTextTest, InvalidBytesCountAsReplacementCharacter) {
  EXPECT_EQ(Canonical("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(ManualPhrase("a\xff" "b"), "a b");  // U+FFFD is a symbol, not a letter
}

// Plain ASCII text takes a quick path; every byte value, in runs and at the ends, must give
// the general path's answer.
TEST(CommandTextTest, TheASCIIPathAnswersAsTheGeneralPath) {
  std::mt19937 rng(54);
  const std::string alphabet = "aZ09 \t\n\v\f\r.,!?'\"-_+$^`|~()[]{}<>@#%&*/\\:;=";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) {
      // Mostly the characters that decide the forms, now and then any ASCII byte.
      text += rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() % 128);
    }
    ASSERT_EQ(Canonical(text), CanonicalGeneral(text)) << testing::PrintToString(text);
    ASSERT_EQ(ManualPhrase(text), ManualPhraseGeneral(text)) << testing::PrintToString(text);
    // The learned stage takes the words of an ASCII utterance from its own manual-phrase form
    // in place of its canonical form's.
    ASSERT_EQ(ManualPhrase(Canonical(text)), ManualPhrase(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace ombrel::commandtext
