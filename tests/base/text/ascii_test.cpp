#include "base/text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::base {
namespace {

// Only ASCII letters change case: UTF-8 bytes, digits and punctuation stay as they are.
TEST(AsciiTest, CaseTouchesOnlyASCIILetters) {
  const struct {
    std::string in, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Mouse4 + Ctrl_L", "mouse4 + ctrl_l", "MOUSE4 + CTRL_L"},
      {"@[`{", "@[`{", "@[`{"},  // the bytes beside 'A'..'Z' and 'a'..'z'
      {"Ünï É", "Ünï É", "ÜNï É"},  // only the ASCII n changes
      {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLowerASCII(c.in), c.lower) << c.in;
    EXPECT_EQ(ToUpperASCII(c.in), c.upper) << c.in;
  }
  EXPECT_TRUE(EqualFoldASCII("RDP-Tcp", "rdp-TCP"));
  EXPECT_TRUE(EqualFoldASCII("", ""));
  EXPECT_FALSE(EqualFoldASCII("Ä", "ä"));     // not ASCII: compared as bytes
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));  // a prefix is not equal
  EXPECT_FALSE(EqualFoldASCII("[", "{"));     // '[' + 32 is '{', but neither is a letter
}

TEST(AsciiTest, HexDigitsOfEitherCaseOrLowerOnly) {
  const struct {
    std::string in;
    bool hex, lower;
  } cases[] = {
      {"", true, true},
      {"0123456789abcdef", true, true},
      {"ABCDEF", true, false},
      {"00fF", true, false},
      {"0x12", false, false},
      {"12 ", false, false},
      {"g", false, false},
      {"\xef\xbc\x91", false, false},  // FULLWIDTH DIGIT ONE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHex(c.in), c.hex) << c.in;
    EXPECT_EQ(IsLowerHex(c.in), c.lower) << c.in;
  }
  for (char beside : std::string("/:@G`g")) {  // the bytes next to each range of digits
    EXPECT_FALSE(IsHex(std::string(1, beside))) << beside;
  }
}

}  // namespace
}  // namespace ombrel::base
