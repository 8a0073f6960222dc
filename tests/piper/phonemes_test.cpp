// Text to phoneme ids: sentences as espeak-ng hears them, with the punctuation the voices were
// trained with put back, and the ids in the order a Piper voice reads them.
#include "piper/phonemes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrel::piper {
namespace {

using ::testing::ElementsAre;

VoiceConfig Config() {
  VoiceConfig c;
  c.sampleRate = 22050;
  c.espeakVoice = "en-us";
  c.phonemeIDs = {{U'_', {0}}, {U'^', {1}}, {U'$', {2}}, {U'a', {5, 6}}, {U'b', {7}}};
  return c;
}

TEST(PhonemesTest, SentencesEndAtTheirMarksAndKeepThePunctuationOfTheirClauses) {
  auto s = Phonemize(Config(), "Hello, world! Is it? Yes");
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_EQ(s->size(), 3u);
  EXPECT_NE((*s)[0].find(U','), std::u32string::npos);
  EXPECT_EQ((*s)[0].back(), U'!');
  EXPECT_EQ((*s)[1].back(), U'?');
  EXPECT_NE((*s)[2].back(), U'.');  // the text ended without a mark
  for (const std::u32string& sentence : *s) EXPECT_EQ(sentence.find(U'\0'), std::u32string::npos);
  // Text after a NUL is not spoken, and silence is no sentence.
  auto nul = Phonemize(Config(), std::string_view("Yes\0No", 6));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->size(), 1u);
  EXPECT_TRUE(Phonemize(Config(), " \n ")->empty());
}

TEST(PhonemesTest, IdsAreFramedAndPaddedAndUnknownPhonemesAreNamedOnce) {
  const PhonemeIDs ids = ToPhonemeIDs(Config(), U"abxax");
  EXPECT_THAT(ids.ids, ElementsAre(1, 0, 5, 6, 0, 7, 0, 5, 6, 0, 2));
  EXPECT_EQ(ids.missing, U"x");
  EXPECT_THAT(ToPhonemeIDs(Config(), U"").ids, ElementsAre(1, 0, 2));
}

// A sentence with no full stop in it is spoken in pieces, each at most the limit, cut before a
// space where there is one, and nothing of the sentence but those spaces is lost.
TEST(PhonemesTest, LongSentencesAreCutIntoBoundedPiecesAtSpaces) {
  struct Case {
    std::u32string sentence;
    size_t max;
    std::vector<std::u32string> pieces;
  };
  const std::vector<Case> cases = {
      {U"abc de", 10, {U"abc de"}},
      {U"abc de", 6, {U"abc de"}},
      {U"abc def gh", 7, {U"abc def", U"gh"}},
      {U"abc def gh", 5, {U"abc", U"def", U"gh"}},
      {U"abcdefgh", 3, {U"abc", U"def", U"gh"}},  // no space: cut at the limit
      {U" abcd", 2, {U" a", U"bc", U"d"}},         // a space at the very start is no cut
      {U"", 4, {U""}},
  };
  for (const Case& c : cases) {
    const std::vector<std::u32string_view> got = BoundedPieces(c.sentence, c.max);
    EXPECT_EQ(std::vector<std::u32string>(got.begin(), got.end()), c.pieces);
  }
  // Nine hundred thousand phonemes in one sentence: no piece is past the default limit.
  std::u32string wall;
  while (wall.size() < 900000) wall += U"ɡɪɹ daʊn ";
  const std::vector<std::u32string_view> pieces = BoundedPieces(wall);
  size_t kept = pieces.size() - 1;  // the spaces between them
  for (std::u32string_view piece : pieces) {
    ASSERT_LE(piece.size(), kMaxPhonemesPerPiece);
    kept += piece.size();
  }
  EXPECT_EQ(kept, wall.size());
}

}  // namespace
}  // namespace ombrel::piper
