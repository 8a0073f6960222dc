#include "base/crypto/random.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ombrel::base {
namespace {

TEST(RandomTest, SystemBytesHaveRequestedLengthAndDiffer) {
  EXPECT_EQ(RandomBytes(0).value(), "");
  std::string a = RandomBytes(32).value(), b = RandomBytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // Large requests need more than one getrandom call.
  EXPECT_EQ(RandomBytes(1 << 20).value().size(), size_t(1) << 20);
}

TEST(RandomTest, RandomHexIsLowerCaseTwoDigitsPerByte) {
  std::string h = RandomHex(16).value();
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
}

TEST(RandomTest, SeededSourceIsRepeatable) {
  SeededRandomSource a(7), b(7), c(8);
  std::string x = a.Bytes(20).value();
  EXPECT_EQ(x, b.Bytes(20).value());
  EXPECT_NE(x, c.Bytes(20).value());
  EXPECT_NE(x, a.Bytes(20).value());  // the stream moves on
}

TEST(RandomTest, UniformIntStaysInRangeAndCoversIt) {
  SeededRandomSource r(1);
  EXPECT_FALSE(r.UniformInt(0));
  EXPECT_EQ(r.UniformInt(1).value(), 0u);
  std::map<uint64_t, int> counts;
  for (int i = 0; i < 6000; ++i) {
    uint64_t v = r.UniformInt(6).value();
    ASSERT_LT(v, 6u);
    ++counts[v];
  }
  ASSERT_EQ(counts.size(), 6u);
  for (auto [v, n] : counts) EXPECT_GT(n, 800) << v;  // about 1000 each
  EXPECT_LT(SystemRandom().UniformInt(UINT64_MAX).value(), UINT64_MAX);
}

// Rejection sampling must discard the draws that would bias the result, not fold them in.
class ScriptedSource final : public RandomSource {
 public:
  explicit ScriptedSource(std::vector<uint64_t> draws) : draws_(std::move(draws)) {}
  Result<std::string> Bytes(size_t n) override {
    if (n != 8 || next_ >= draws_.size()) return Failf("script exhausted");
    uint64_t v = draws_[next_++];
    return std::string(reinterpret_cast<const char*>(&v), 8);
  }
  size_t used() const { return next_; }

 private:
  std::vector<uint64_t> draws_;
  size_t next_ = 0;
};

TEST(RandomTest, UniformIntRejectsBiasedDrawsAndPassesErrorsOn) {
  // For n = 3, 2^64 mod 3 = 1: the draw 0 is rejected, 5 gives 5 mod 3.
  ScriptedSource s({0, 5});
  EXPECT_EQ(s.UniformInt(3).value(), 2u);
  EXPECT_EQ(s.used(), 2u);
  ScriptedSource empty({});
  EXPECT_FALSE(empty.UniformInt(3));
}

}  // namespace
}  // namespace ombrel::base
