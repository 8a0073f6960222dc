#include "base/text/trim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text/unicode.h"

namespace ombrel::base {
namespace {

TEST(TrimTest, EachTrimsItsOwnWhiteSpace) {
  const struct {
    std::string in, ascii, unicode;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {" a b ", "a b", "a b"},
      {"\u00a0 a b\u3000\r\n", "\u00a0 a b\u3000", "a b"},
      {"\u2028", "\u2028", ""},
      {"\x1c x \x85", "\x1c x \x85", "\x1c x \x85"},  // FS and a lone 0x85 byte are text
      {"\xc2\x85x\xc2\x85", "\xc2\x85x\xc2\x85", "x"},
      {" \xff ", "\xff", "\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimASCIISpace(c.in), c.ascii) << ::testing::PrintToString(c.in);
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.unicode) << ::testing::PrintToString(c.in);
  }
  EXPECT_EQ(TrimLower("  Ünïcode A\u3000"), "ünïcode a");
}

// JSON and HTTP header values have narrower white space than ASCII's: VT and FF are text to
// both, and a header value keeps a CR or LF at its front.
TEST(TrimTest, JsonAndHeaderValuesTrimTheirOwnSpace) {
  const struct {
    std::string in, json_leading, json, header;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n\r[1] \t\n\r", "[1] \t\n\r", "[1]", "\n\r[1]"},
      {"\v1\f", "\v1\f", "\v1\f", "\v1\f"},
      {"\t text/plain \r\n", "text/plain \r\n", "text/plain", "text/plain"},
      {"\r\n v", "v", "v", "\r\n v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLeadingJSONSpace(c.in), c.json_leading) << ::testing::PrintToString(c.in);
    EXPECT_EQ(TrimJSONSpace(c.in), c.json) << ::testing::PrintToString(c.in);
    EXPECT_EQ(TrimHeaderValue(c.in), c.header) << ::testing::PrintToString(c.in);
  }
  EXPECT_EQ(TrimmedASCII("\u00a0 a\v"), "\u00a0 a");
  EXPECT_EQ(TrimmedUnicode("\u00a0 a\v"), "a");
}

// The quick ASCII ends must trim exactly as a walk over every code point, invalid bytes and
// Unicode white space next to them included.
TEST(TrimTest, UnicodeTrimAnswersAsACodePointWalk) {
  auto walk = [](std::string_view s) {
    size_t begin = s.size(), end = 0;
    for (CodePoint c : CodePoints(s)) {
      if (IsSpace(c.cp)) continue;
      if (begin == s.size()) begin = c.offset;
      end = c.offset + c.width;
    }
    return begin >= end ? std::string_view() : s.substr(begin, end - begin);
  };
  const std::string pieces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\x1c", "\x85", "\xc2\x85",
                                "\u00a0", "\u3000", "\u2009", "\xe2", "\xe2\x80", "\xff", "a", "Z",
                                "-", "\u00e9", "0"};
  std::mt19937 rng(54);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 6);
    for (int k = 0; k < length; ++k) text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(TrimUnicodeSpace(text), walk(text)) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace ombrel::base
