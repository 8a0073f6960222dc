#include "base/crypto/hkdf.h"

#include <gtest/gtest.h>

#include "base/text/encoding.h"

namespace ombrel::base {
namespace {

std::string Range(int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i) s += char(i);
  return s;
}

// RFC 5869 appendix A, test cases 1 to 3.
TEST(HkdfTest, MatchesRfc5869Vectors) {
  struct Case {
    std::string ikm, salt, info;
    size_t length;
    std::string okm;
  };
  const Case kCases[] = {
      {std::string(22, '\x0b'), Range(0x00, 0x0c), Range(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {Range(0x00, 0x4f), Range(0x60, 0xaf), Range(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : kCases) {
    auto okm = HkdfSha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm) << okm.error().Message();
    EXPECT_EQ(HexEncode(*okm), c.okm);
  }
}

TEST(HkdfTest, EmptyInputsFollowTheDefinition) {
  // HMAC(HMAC(32 zero bytes, ""), 0x01), computed with an independent HMAC.
  EXPECT_EQ(HexEncode(HkdfSha256("", "", "", 32).value()),
            "eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18");
}

TEST(HkdfTest, EmptySaltEqualsZeroSalt) {
  EXPECT_EQ(HkdfSha256("key", "", "info", 32).value(),
            HkdfSha256("key", std::string(32, '\0'), "info", 32).value());
}

TEST(HkdfTest, LengthLimits) {
  EXPECT_EQ(HkdfSha256("k", "s", "i", 0).value(), "");
  EXPECT_EQ(HkdfSha256("k", "s", "i", 255 * 32).value().size(), 255u * 32);
  EXPECT_FALSE(HkdfSha256("k", "s", "i", 255 * 32 + 1));
  // A shorter output is a prefix of a longer one.
  EXPECT_EQ(HkdfSha256("k", "s", "i", 40).value().substr(0, 10),
            HkdfSha256("k", "s", "i", 10).value());
}

}  // namespace
}  // namespace ombrel::base
