#include "base/text/encoding.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

// RFC 4648 section 10.
TEST(EncodingTest, Base64MatchesRfc4648Vectors) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : kCases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded).value(), plain) << encoded;
  }
}

TEST(EncodingTest, UrlVariantsDifferInAlphabetAndPadding) {
  const std::string bytes = "\xfb\xff\xbf\xfe";
  EXPECT_EQ(Base64Encode(bytes), "+/+//g==");
  EXPECT_EQ(Base64UrlEncode(bytes), "-_-__g==");
  EXPECT_EQ(Base64RawUrlEncode(bytes), "-_-__g");
  EXPECT_EQ(Base64UrlDecode("-_-__g==").value(), bytes);
  EXPECT_EQ(Base64RawUrlDecode("-_-__g").value(), bytes);
  // Each alphabet refuses the other's characters.
  EXPECT_FALSE(Base64Decode("-_-__g=="));
  EXPECT_FALSE(Base64UrlDecode("+/+//g=="));
}

TEST(EncodingTest, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (size_t n : {size_t(254), size_t(255), size_t(256)}) {
    std::string in = all.substr(0, n);
    EXPECT_EQ(Base64Decode(Base64Encode(in)).value(), in);
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(in)).value(), in);
    EXPECT_EQ(Base64RawUrlDecode(Base64RawUrlEncode(in)).value(), in);
    EXPECT_EQ(HexDecode(HexEncode(in)).value(), in);
  }
}

TEST(EncodingTest, PaddedDecodersRefuseMalformedInput) {
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Z", "====", "Zg==Zg==", "Zm9v=", "Zg=a",
                               "Zm 9v", "Zm9v\t", "Zm9\xc3\xa9"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
    EXPECT_FALSE(Base64UrlDecode(bad)) << bad;
  }
}

TEST(EncodingTest, RawDecoderRefusesPaddingAndImpossibleLengths) {
  for (std::string_view bad : {"Zg==", "Zm8=", "Z", "Zm9vY", "Zm9v+"}) {
    EXPECT_FALSE(Base64RawUrlDecode(bad)) << bad;
  }
  EXPECT_EQ(Base64RawUrlDecode("Zm8").value(), "fo");
}

TEST(EncodingTest, Base64SkipsLineBreaks) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n").value(), "foobar");
  EXPECT_EQ(Base64Decode("Zg=\n=").value(), "f");
}

TEST(EncodingTest, HexIsLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(HexEncode(std::string("\x00\x9f\xff\x10", 4)), "009fff10");
  EXPECT_EQ(HexDecode("DEADbeef").value(), "\xde\xad\xbe\xef");
  EXPECT_EQ(HexDecode("").value(), "");
}

TEST(EncodingTest, HexRefusesOddLengthAndNonDigits) {
  for (std::string_view bad : {"abc", "0g", "g0", " 0", "0x00", "--"}) {
    EXPECT_FALSE(HexDecode(bad)) << bad;
  }
  EXPECT_EQ(HexDecode("abc").error().Message(), "odd length hex string");
}

}  // namespace
}  // namespace ombrel::base
