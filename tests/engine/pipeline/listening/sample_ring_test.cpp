#include "engine/pipeline/listening/sample_ring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 1..n, the values telling which write a sample came from.
std::vector<int16_t> Seq(int first, int last) {
  std::vector<int16_t> v(static_cast<size_t>(last - first + 1));
  std::iota(v.begin(), v.end(), static_cast<int16_t>(first));
  return v;
}

TEST(PreRollBufferTest, EmptyRingReadsNothing) {
  preRollBuffer ring(10);
  EXPECT_THAT(ring.Read(), IsEmpty());
  EXPECT_THAT(ring.ReadLatest(6400), IsEmpty());
}

TEST(PreRollBufferTest, PartlyFilledRingReadsInOrder) {
  preRollBuffer ring(10);
  ring.Write(Seq(1, 4));
  EXPECT_THAT(ring.Read(), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(ring.ReadLatest(2), ElementsAre(3, 4));
  EXPECT_THAT(ring.ReadLatest(10), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(ring.ReadLatest(0), IsEmpty());
  EXPECT_THAT(ring.ReadLatest(-3), IsEmpty());
}

TEST(PreRollBufferTest, WrapAroundKeepsTheNewestInCaptureOrder) {
  preRollBuffer ring(10);
  // One sample at a time, so the wrap happens between writes as well as inside ReadLatest.
  for (int16_t s : Seq(1, 13)) ring.Write(std::vector<int16_t>{s});
  EXPECT_EQ(ring.Size(), 10u);
  EXPECT_EQ(ring.Read(), Seq(4, 13));
  // The newest five straddle the end of the storage: buf[8:10] then buf[0:3].
  EXPECT_EQ(ring.ReadLatest(5), Seq(9, 13));
  EXPECT_EQ(ring.ReadLatest(100), Seq(4, 13));
}

TEST(PreRollBufferTest, ExactlyFullRingReadsWithoutWrapping) {
  preRollBuffer ring(10);
  ring.Write(Seq(1, 10));
  EXPECT_EQ(ring.ReadLatest(10), Seq(1, 10));
  EXPECT_EQ(ring.Read(), Seq(1, 10));
  // The next sample overwrites slot 0, the oldest.
  ring.Write(Seq(11, 11));
  EXPECT_EQ(ring.Read(), Seq(2, 11));
}

TEST(PreRollBufferTest, ChunkLongerThanTheRingLeavesItsTail) {
  preRollBuffer ring(10);
  ring.Write(Seq(1, 25));
  EXPECT_EQ(ring.Read(), Seq(16, 25));
  // Position continues as if written sample by sample.
  ring.Write(Seq(26, 28));
  EXPECT_EQ(ring.Read(), Seq(19, 28));

  preRollBuffer offset(10);
  offset.Write(Seq(1, 3));
  offset.Write(Seq(4, 30));
  EXPECT_EQ(offset.Read(), Seq(21, 30));
  EXPECT_EQ(offset.ReadLatest(4), Seq(27, 30));
}

TEST(PreRollBufferTest, ResetForgetsAndStartsAgainAtSlotZero) {
  preRollBuffer ring(10);
  ring.Write(Seq(1, 13));
  ring.Reset();
  EXPECT_THAT(ring.Read(), IsEmpty());
  EXPECT_THAT(ring.ReadLatest(5), IsEmpty());
  ring.Write(Seq(50, 52));
  EXPECT_THAT(ring.Read(), ElementsAre(50, 51, 52));
}

TEST(PreRollBufferTest, ReturnedListsAreCopies) {
  preRollBuffer ring(4);
  ring.Write(Seq(1, 4));
  std::vector<int16_t> before = ring.Read();
  ring.Write(Seq(5, 8));
  EXPECT_THAT(before, ElementsAre(1, 2, 3, 4));
}

}  // namespace
}  // namespace ombrel::engine
