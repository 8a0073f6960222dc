#include "base/crypto/hmac.h"

#include <gtest/gtest.h>

#include "base/text/encoding.h"

namespace ombrel::base {
namespace {

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (HMAC-SHA-256).
TEST(HmacTest, MatchesRfc4231Vectors) {
  struct Case {
    std::string key, data, mac;
  };
  const std::string key4 = HexDecode("0102030405060708090a0b0c0d0e0f10111213141516171819").value();
  const Case kCases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(HexEncode(DigestBytes(HmacSha256(c.key, c.data))), c.mac) << c.data;
  }
}

TEST(HmacTest, EmptyKeyAndDataAreAccepted) {
  // Well-known HMAC-SHA-256 of an empty message under an empty key.
  EXPECT_EQ(HexEncode(DigestBytes(HmacSha256("", ""))),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(HmacTest, ConstantTimeEqualComparesWholeContent) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(ConstantTimeEqual("token", "token "));
  EXPECT_FALSE(ConstantTimeEqual("token", "tokeN"));
  EXPECT_FALSE(ConstantTimeEqual("", "x"));
}

}  // namespace
}  // namespace ombrel::base
