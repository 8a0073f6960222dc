#include "base/crypto/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace ombrel::base {
namespace {

// xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx in lower-case hex, V one of 8, 9, a, b.
bool IsCanonicalV4(const std::string& u) {
  if (u.size() != 36) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? u[i] != '-' : std::string_view("0123456789abcdef").find(u[i]) == std::string::npos)
      return false;
  }
  return u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string::npos;
}

TEST(UuidTest, NewUuidIsCanonicalVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string u = NewUUID().value();
    EXPECT_TRUE(IsCanonicalV4(u)) << u;
    EXPECT_TRUE(IsValidUUID(u));
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, VersionAndVariantBitsOverrideTheRandomBytes) {
  // All-ones and all-zeros random bytes still give version 4, variant 10.
  class Constant final : public RandomSource {
   public:
    explicit Constant(char c) : c_(c) {}
    Result<std::string> Bytes(size_t n) override { return std::string(n, c_); }
    char c_;
  };
  Constant ones('\xff'), zeros('\0');
  EXPECT_EQ(NewUUID(ones).value(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(NewUUID(zeros).value(), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(NewRandomUUID(ones).value().Version(), 4);
}

TEST(UuidTest, ParseRoundTripsAndLowersCase) {
  auto u = ParseUUID("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(u->bytes[0], 0x6b);
  EXPECT_EQ(u->bytes[15], 0xc8);
  EXPECT_EQ(u->Version(), 1);
  SeededRandomSource r(3);
  UUID n = NewRandomUUID(r).value();
  EXPECT_EQ(ParseUUID(n.String()).value(), n);
}

TEST(UuidTest, RefusesNonCanonicalForms) {
  for (std::string_view bad : {
           "", "6ba7b810-9dad-11d1-80b4-00c04fd430c",     // short
           "6ba7b810-9dad-11d1-80b4-00c04fd430c80",        // long
           "6ba7b8109dad11d180b400c04fd430c8",             // no hyphens
           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",       // braces
           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "6ba7b810-9dad-11d1-80b400c04fd430c8-",         // hyphen moved
           "6ba7b81-09dad-11d1-80b4-00c04fd430c8",
           "6ba7b810-9dad-11d1-80b4-00c04fd430cg",         // not hex
           "6ba7b810-9dad-11d1-80b4+00c04fd430c8",
       }) {
    EXPECT_FALSE(IsValidUUID(bad)) << bad;
  }
}

}  // namespace
}  // namespace ombrel::base
