#include "base/text/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ombrel::base {
namespace {

using Runes = std::vector<std::pair<char32_t, size_t>>;  // (code point, width)

Runes Decode(std::string_view s) {
  Runes out;
  size_t expected_offset = 0;
  for (CodePoint c : CodePoints(s)) {
    EXPECT_EQ(c.offset, expected_offset);
    expected_offset += c.width;
    out.emplace_back(c.cp, c.width);
  }
  return out;
}

constexpr std::pair<char32_t, size_t> kBad{0xFFFD, 1};

TEST(UnicodeTest, DecoderYieldsOneReplacementPerInvalidByte) {
  struct Case {
    const char* name;
    std::string bytes;
    Runes runes;
  };
  const Case kCases[] = {
      {"ascii", "a", {{'a', 1}}},
      {"two bytes", "\xc3\xa9", {{0xE9, 2}}},
      {"three bytes", "\xe2\x82\xac", {{0x20AC, 3}}},
      {"four bytes", "\xf0\x9f\x98\x80", {{0x1F600, 4}}},
      {"encoded U+FFFD", "\xef\xbf\xbd", {{0xFFFD, 3}}},
      {"boundaries", "\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       {{0x7FF, 2}, {0x800, 3}, {0xD7FF, 3}, {0xE000, 3}, {0x10000, 4}, {0x10FFFF, 4}}},
      {"overlong two", "\xc0\x80", {kBad, kBad}},
      {"overlong three", "\xe0\x80\xaf", {kBad, kBad, kBad}},
      {"overlong four", "\xf0\x8f\xbf\xbf", {kBad, kBad, kBad, kBad}},
      {"surrogate", "\xed\xa0\x80", {kBad, kBad, kBad}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"bad lead", "\xf5\xff", {kBad, kBad}},
      {"lone continuation", "\x80" "a", {kBad, {'a', 1}}},
      {"cut three", "\xe2\x82" "a", {kBad, kBad, {'a', 1}}},
      {"cut four at end", "\xf0\x9f\x98", {kBad, kBad, kBad}},
      {"nul", std::string("\0", 1), {{0, 1}}},
  };
  for (const Case& c : kCases) {
    Runes got = Decode(c.bytes);
    EXPECT_EQ(got, c.runes) << c.name;
    EXPECT_EQ(CodePointCount(c.bytes), c.runes.size()) << c.name;
    EXPECT_EQ(IsValidUtf8(c.bytes), std::find(got.begin(), got.end(), kBad) == got.end())
        << c.name;
  }
  EXPECT_EQ(DecodeRune("").width, 0u);
  EXPECT_EQ(CodePointCount(""), 0u);
}

TEST(UnicodeTest, ToValidUtf8ReplacesEachInvalidByte) {
  EXPECT_EQ(ToValidUtf8("a\xff" "b\xe2\x82"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
  const std::string valid("caf\xc3\xa9\0\xef\xbf\xbd", 9);
  EXPECT_EQ(ToValidUtf8(valid), valid);
  EXPECT_TRUE(IsValidUtf8(ToValidUtf8("\xed\xa0\x80\xc0")));
}

TEST(UnicodeTest, AppendUtf8EncodesAndReplacesNonScalars) {
  for (char32_t cp : {char32_t(0), char32_t(0x7F), char32_t(0x80), char32_t(0x7FF),
                      char32_t(0x800), char32_t(0xFFFF), char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s = EncodeUtf8(cp);
    DecodedRune r = DecodeRune(s);
    EXPECT_EQ(r.cp, cp);
    EXPECT_EQ(r.width, s.size());
  }
  EXPECT_EQ(EncodeUtf8(0xD800), "\xef\xbf\xbd");
  EXPECT_EQ(EncodeUtf8(0x110000), "\xef\xbf\xbd");
  std::string out = "x";
  AppendUtf8(out, 0x20AC);
  EXPECT_EQ(out, "x\xe2\x82\xac");
}

TEST(UnicodeTest, NormalisationForms) {
  struct Case {
    std::string in, nfc, nfkc;
  };
  const Case kCases[] = {
      {"e\xcc\x81", "\xc3\xa9", "\xc3\xa9"},                            // e + acute
      {"\xe2\x84\xab", "\xc3\x85", "\xc3\x85"},                          // angstrom sign
      {"\xe1\x84\x80\xe1\x85\xa1", "\xea\xb0\x80", "\xea\xb0\x80"},      // Hangul jamo
      {"a\xcc\x87\xcc\xa3", "\xe1\xba\xa1\xcc\x87", "\xe1\xba\xa1\xcc\x87"},  // marks reordered
      {"\xe1\xba\x9b\xcc\xa3", "\xe1\xba\x9b\xcc\xa3", "\xe1\xb9\xa9"},  // UAX 15 example
      {"\xef\xac\x81", "\xef\xac\x81", "fi"},                            // ligature
      {"\xef\xbc\xa1\xe2\x91\xa0", "\xef\xbc\xa1\xe2\x91\xa0", "A1"},   // full width, circled
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NormalizeNFC(c.in), c.nfc) << c.in;
    EXPECT_EQ(NormalizeNFKC(c.in), c.nfkc) << c.in;
  }
}

TEST(UnicodeTest, NormalisersReplaceInvalidBytesAndKeepNul) {
  EXPECT_EQ(NormalizeNFC("\xff" "e\xcc\x81\xe2\x82"),
            "\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(NormalizeNFKC("\xc0\xef\xac\x81"), "\xef\xbf\xbd" "fi");
  EXPECT_EQ(NormalizeNFC(std::string("a\0e\xcc\x81", 5)), std::string("a\0\xc3\xa9", 4));
}

// ASCII takes a short way through normalisation and lower-casing; it must agree with the
// general way, code point by code point, for every ASCII character (NUL and controls too).
TEST(UnicodeTest, AsciiShortcutsAgreeWithTheGeneralMappings) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    // The same text with a non-ASCII tail takes the general way; the tail is left as it is.
    const std::string tail = "\xc3\xa9";
    EXPECT_EQ(NormalizeNFC(one) + tail, NormalizeNFC(one + tail)) << c;
    EXPECT_EQ(NormalizeNFKC(one) + tail, NormalizeNFKC(one + tail)) << c;
    EXPECT_EQ(ToLowerSimple(one) + tail, ToLowerSimple(one + tail)) << c;
    std::string lowered;
    AppendUtf8(lowered, SimpleLower(static_cast<char32_t>(c)));
    EXPECT_EQ(ToLowerSimple(one), lowered) << c;
  }
  EXPECT_EQ(ToLowerSimple("Raise The SHIELDS 42!"), "raise the shields 42!");
}

TEST(UnicodeTest, IsNormalizedNFC) {
  EXPECT_TRUE(IsNormalizedNFC("caf\xc3\xa9"));
  EXPECT_FALSE(IsNormalizedNFC("cafe\xcc\x81"));
  EXPECT_FALSE(IsNormalizedNFC("caf\xff"));
  EXPECT_TRUE(IsNormalizedNFC(""));
}

TEST(UnicodeTest, SimpleCaseMappingIsOneToOne) {
  struct Case {
    char32_t cp, lower, upper;
  };
  const Case kCases[] = {
      {'A', 'a', 'A'},          {'z', 'z', 'Z'},          {'1', '1', '1'},
      {0xDF, 0xDF, 0xDF},       // sharp s has no single upper-case letter
      {0x130, 'i', 0x130},      // dotted capital I
      {0x131, 0x131, 'I'},      // dotless i
      {0x1C5, 0x1C6, 0x1C4},    // title-case digraph
      {0x3A3, 0x3C3, 0x3A3},    // sigma: no final form without context
      {0x3C2, 0x3C2, 0x3A3},
      {0x17F, 0x17F, 'S'},      // long s
      {0x212A, 'k', 0x212A},    // kelvin sign
      {0xFB03, 0xFB03, 0xFB03}, // ligature: only a full mapping exists
      {0xFF, 0xFF, 0x178},
      {0x10400, 0x10428, 0x10400},
      {0x110000, 0x110000, 0x110000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SimpleLower(c.cp), c.lower) << std::hex << uint32_t(c.cp);
    EXPECT_EQ(SimpleUpper(c.cp), c.upper) << std::hex << uint32_t(c.cp);
  }
}

TEST(UnicodeTest, StringCaseMappingKeepsLengthSemantics) {
  EXPECT_EQ(ToLowerSimple("\xc3\x80" "B\xff\xc3\x87 \xc4\xb0"), "\xc3\xa0" "b\xef\xbf\xbd\xc3\xa7 i");
  EXPECT_EQ(ToUpperSimple("stra\xc3\x9f" "e \xef\xac\x83"), "STRA\xc3\x9f" "E \xef\xac\x83");
  EXPECT_EQ(ToLowerSimple(""), "");
}

TEST(UnicodeTest, GeneralCategories) {
  const std::pair<char32_t, const char*> kCases[] = {
      {'A', "Lu"},     {'a', "Ll"},     {0x1C5, "Lt"},   {0x2B0, "Lm"},   {0x4E2D, "Lo"},
      {0x301, "Mn"},   {0x903, "Mc"},   {0x20DD, "Me"},  {'5', "Nd"},     {0x216B, "Nl"},
      {0xBD, "No"},    {'_', "Pc"},     {'-', "Pd"},     {'(', "Ps"},     {')', "Pe"},
      {0xAB, "Pi"},    {0xBB, "Pf"},    {'!', "Po"},     {'+', "Sm"},     {'$', "Sc"},
      {'^', "Sk"},     {0xA9, "So"},    {' ', "Zs"},     {0x2028, "Zl"},  {0x2029, "Zp"},
      {'\n', "Cc"},    {0x200B, "Cf"},  {0xD800, "Cs"},  {0xE000, "Co"},  {0x378, "Cn"},
      {0x110000, "Cn"},
  };
  for (const auto& [cp, code] : kCases) {
    EXPECT_EQ(GeneralCategoryCode(GetGeneralCategory(cp)), code) << std::hex << uint32_t(cp);
  }
}

TEST(UnicodeTest, CategoryPredicates) {
  EXPECT_TRUE(IsLetter(0x1C5));
  EXPECT_TRUE(IsLetter(0x4E2D));
  EXPECT_FALSE(IsLetter('5'));
  EXPECT_FALSE(IsLetter(0x301));
  EXPECT_TRUE(IsUpper('A'));
  EXPECT_FALSE(IsUpper(0x1C5));
  EXPECT_TRUE(IsLower(0xDF));
  EXPECT_TRUE(IsMark(0x301));
  EXPECT_TRUE(IsMark(0x20DD));
  EXPECT_TRUE(IsNumber(0xBD));
  EXPECT_TRUE(IsNumber(0x216B));
  EXPECT_FALSE(IsDigit(0xBD));
  EXPECT_TRUE(IsDigit(0x663));  // Arabic-Indic three
  // Unlike C's ispunct, ASCII symbols are not punctuation.
  EXPECT_TRUE(IsPunct('!'));
  EXPECT_TRUE(IsPunct(0xBF));
  EXPECT_FALSE(IsPunct('+'));
  EXPECT_FALSE(IsPunct('$'));
  EXPECT_TRUE(IsSymbol('+'));
  EXPECT_TRUE(IsSymbol('$'));
  EXPECT_TRUE(IsSymbol(0x1F600));
  EXPECT_TRUE(IsControl('\n'));
  EXPECT_TRUE(IsControl(0x9F));
  EXPECT_FALSE(IsControl(0x200B));
  EXPECT_TRUE(IsFormat(0x200B));
  EXPECT_TRUE(IsFormat(0xFEFF));
}

TEST(UnicodeTest, IsSpaceIsTheWhiteSpaceSet) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2007,
                      0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsSpace(cp)) << std::hex << uint32_t(cp);
  }
  for (char32_t cp : {0x00, 0x08, 0x1C, 0x200B, 0x180E, 0xFEFF, 0x2060, 0x61}) {
    EXPECT_FALSE(IsSpace(cp)) << std::hex << uint32_t(cp);
  }
}

}  // namespace
}  // namespace ombrel::base
