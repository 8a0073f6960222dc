#include "engine/audio/block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/audio/device_id.h"

namespace ombrel::audio {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

struct GainCase {
  std::string name;
  double factor;
  int16_t in;
  int16_t want;
};

class GainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainTest, ScalesClampsAndTruncates) {
  const auto& c = GetParam();
  std::vector<int16_t> block(160, c.in);
  applyGain(block, c.factor);
  EXPECT_THAT(block, Each(c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GainTest,
    ::testing::Values(GainCase{"unity", 1.0, -32768, -32768}, GainCase{"zero", 0.0, 20000, 0},
                      GainCase{"double_clamps_high", 2.0, 20000, 32767},
                      GainCase{"double_clamps_low", 2.0, -20000, -32768},
                      GainCase{"half_again_truncates", 1.5, 3, 4},  // 4.5 -> 4
                      GainCase{"negative_truncates", 1.5, -3, -4},  // -4.5 -> -4
                      GainCase{"inverts_and_clamps", -1.0, -32768, 32767},
                      GainCase{"inverts", -1.0, 1234, -1234},
                      GainCase{"nan_is_applied", std::numeric_limits<double>::quiet_NaN(), 100, 0}),
    [](const auto& info) { return info.param.name; });

TEST(BlockLevelTest, IsTheRMSOfFullScaleFractionsCappedAtOne) {
  EXPECT_EQ(BlockLevel(std::vector<int16_t>(160, 0)), 0.0);
  EXPECT_EQ(BlockLevel(std::vector<int16_t>(160, -32768)), 1.0);
  EXPECT_DOUBLE_EQ(BlockLevel(std::vector<int16_t>(160, 32767)), 32767.0 / 32768.0);
  // Half the samples at 16384, half at -16384: RMS 0.5.
  std::vector<int16_t> alt;
  for (int i = 0; i < 160; ++i) alt.push_back(i % 2 ? 16384 : -16384);
  EXPECT_DOUBLE_EQ(BlockLevel(alt), 0.5);
  // One loud sample in a quiet block: sqrt((1/2)^2 / 4).
  EXPECT_DOUBLE_EQ(BlockLevel(std::vector<int16_t>{16384, 0, 0, 0}), 0.25);
  EXPECT_EQ(BlockLevel({}), 0.0);
}

TEST(BlockLevelTest, GainThenLevelAsTheMicrophoneReportsIt) {
  std::vector<int16_t> block(160, 20000);
  applyGain(block, 200 / 100.0);
  EXPECT_DOUBLE_EQ(BlockLevel(block), 32767.0 / 32768.0);
}

TEST(PrepareSamplesTest, ReadsLittleEndianAndRefusesShortBlocks) {
  std::vector<uint8_t> bytes{0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  std::vector<int16_t> out;
  ASSERT_TRUE(prepareSamples(bytes, 4, out));
  EXPECT_THAT(out, ElementsAre(1, -1, -32768, 32767));

  out = {42};
  EXPECT_FALSE(prepareSamples(bytes, 0, out));
  EXPECT_FALSE(prepareSamples(bytes, 5, out));  // 8 bytes for 5 frames
  EXPECT_FALSE(prepareSamples({}, 1, out));
  EXPECT_THAT(out, ElementsAre(42));
  // Extra bytes beyond the frames are left alone.
  ASSERT_TRUE(prepareSamples(bytes, 3, out));
  EXPECT_THAT(out, ElementsAre(1, -1, -32768));
}

TEST(DeviceIDTextTest, HexUpToTheLastNonZeroByte) {
  platform::AudioDeviceID id;
  EXPECT_EQ(DeviceIDText(id), "00");
  id.bytes[0] = 0xAB;
  EXPECT_EQ(DeviceIDText(id), "ab");
  id.bytes[3] = 0x01;  // zeros inside are kept
  EXPECT_EQ(DeviceIDText(id), "ab000001");
  id.bytes.fill(0xFF);
  EXPECT_EQ(DeviceIDText(id), std::string(512, 'f'));
  EXPECT_EQ(DeviceIDText(platform::AudioDeviceIDFromName("ombrel_test.monitor")),
            "6f6d6272656c5f746573742e6d6f6e69746f72");
}

}  // namespace
}  // namespace ombrel::audio
