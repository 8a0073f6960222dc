#include "platform/overlay/overlay_drawing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/desktop/png_codec.h"

namespace ombrel::platform::overlay {
namespace {

constexpr uint32_t kViolet = 0xff9d71e2;  // red 157, green 113, blue 226, opaque

std::vector<uint32_t> Frame(int s, uint32_t frame) {
  std::vector<uint32_t> px(static_cast<size_t>(s) * s, 0xdeadbeef);
  renderWorkingOverlayFrame(px, s, frame);
  return px;
}

// The painted columns of one row, as runs [from, to).
std::vector<std::pair<int, int>> Runs(const std::vector<uint32_t>& px, int s, int row) {
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < s; ++x) {
    if (px[static_cast<size_t>(row) * s + x] == 0) continue;
    if (!runs.empty() && runs.back().second == x) {
      runs.back().second = x + 1;
    } else {
      runs.push_back({x, x + 1});
    }
  }
  return runs;
}

TEST(OverlayDrawingTest, SizesFollowTheMonitorDpi) {
  struct Case {
    int dpi, side, margin;
  } cases[] = {{96, 64, 24}, {120, 80, 30}, {144, 96, 36}, {192, 128, 48}, {0, 64, 24}};
  for (const Case& c : cases) {
    EXPECT_EQ(workingOverlaySideLength(c.dpi), c.side) << c.dpi;
    EXPECT_EQ(workingOverlayMargin(c.dpi), c.margin) << c.dpi;
  }
}

TEST(OverlayDrawingTest, OpacityAndPositionAreNormalised) {
  struct Case {
    int64_t opacity, percent;
    uint8_t alpha;
  } cases[] = {{0, 100, 255}, {5, 10, 26}, {-3, 10, 26}, {50, 50, 128}, {150, 100, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeWorkingOverlayOpacity(c.opacity), c.percent) << c.opacity;
    EXPECT_EQ(workingOverlayOpacityAlpha(c.percent), c.alpha) << c.opacity;
  }
  EXPECT_EQ(normalizeWorkingOverlayPosition("bottom-center"), "bottom-center");
  EXPECT_EQ(normalizeWorkingOverlayPosition("Top-Left"), "top-right");
  EXPECT_EQ(normalizeWorkingOverlayPosition(""), "top-right");
}

TEST(OverlayDrawingTest, PlacementTable) {
  struct Case {
    const char* position;
    int64_t x, y;
  } cases[] = {
      {"top-left", 24, 24},        {"top-center", 480, 24},     {"top-right", 936, 24},
      {"center-left", 24, 352},    {"center", 480, 352},        {"center-right", 936, 352},
      {"bottom-left", 24, 680},    {"bottom-center", 480, 680}, {"bottom-right", 936, 680},
      {"TOP-LEFT", 936, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workingOverlayPlacement(0, 0, 1024, 768, 64, 24, c.position), (OverlayPoint{c.x, c.y}))
        << c.position;
  }
  // An offset work area, and one narrower than the square: the halving of a negative
  // difference drops the fraction toward zero (-13 / 2 = -6).
  EXPECT_EQ(workingOverlayPlacement(1920, 30, 3840, 1110, 64, 24, "center"), (OverlayPoint{2848, 538}));
  EXPECT_EQ(workingOverlayPlacement(100, 0, 151, 51, 64, 24, "center"), (OverlayPoint{94, -6}));
}

TEST(OverlayDrawingTest, BlendIsSourceOverInIntegers) {
  uint32_t px = 0;
  blendWorkingOverlayPixel(px, 157, 113, 226, 255);
  EXPECT_EQ(px, kViolet);
  px = 0xff000000 | (200u << 16) | (100u << 8) | 50u;  // opaque destination, half source
  blendWorkingOverlayPixel(px, 100, 0, 255, 128);
  // 100*128/255 + 200*127/255 = 50 + 99; 0 + 100*127/255 = 49; 255*128/255 + 50*127/255 = 128 + 24
  EXPECT_EQ(px, 0xff000000 | (149u << 16) | (49u << 8) | 152u);
}

TEST(OverlayDrawingTest, RoundedRectangleIsClippedAndNeedsASize) {
  std::vector<uint32_t> px(16, 0);
  drawWorkingOverlayRoundedRect(px, 4, 2, 2, 0, 4, 1, 1, 2, 3, 255);
  EXPECT_THAT(px, ::testing::Each(0u));
  drawWorkingOverlayRoundedRect(px, 4, 2, 2, 8, 8, 0, 1, 2, 3, 255);  // runs off the square
  int painted = 0;
  for (uint32_t p : px) painted += p != 0;
  EXPECT_EQ(painted, 4);
  // A radius larger than half the size is held to it: a 4 x 4 rectangle loses its corners.
  std::vector<uint32_t> round(16, 0);
  drawWorkingOverlayRoundedRect(round, 4, 0, 0, 4, 4, 99, 1, 2, 3, 255);
  EXPECT_EQ(round[0], 0u);
  EXPECT_NE(round[5], 0u);
}

TEST(OverlayDrawingTest, FrameZeroAt64PixelsHasTheFourBars) {
  const auto px = Frame(64, 0);
  // Bar heights at frame 0: phases 0, 3, 6, 9 give waves 0, 3, 6, 7.
  // h = ((wave + 8) * full + 8) / 16 for full heights 32, 56, 40, 16: 16, 39, 35, 15.
  const int heights[] = {16, 39, 35, 15};
  const int lefts[] = {6, 21, 35, 50};
  const auto middle = Runs(px, 64, 32);
  ASSERT_EQ(middle.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(middle[i], std::make_pair(lefts[i], lefts[i] + 8)) << i;
    int rows = 0;
    for (int y = 0; y < 64; ++y) rows += px[static_cast<size_t>(y) * 64 + lefts[i] + 4] == kViolet;
    EXPECT_EQ(rows, heights[i]) << i;
  }
  EXPECT_EQ(px[0], 0u);  // the background is cleared to transparent
  // The ends are rounded: the top row of the first bar (y = 32 - 8 = 24) is narrower.
  const auto top = Runs(px, 64, 24);
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top[0], std::make_pair(8, 12));
}

TEST(OverlayDrawingTest, EachBarRepeatsEvery16Frames) {
  EXPECT_EQ(Frame(64, 0), Frame(64, 16));
  EXPECT_NE(Frame(64, 0), Frame(64, 1));
  EXPECT_EQ(Frame(64, 5), Frame(64, 5u + 16u * 1000u));
}

RgbaImage ToRgba(const std::vector<uint32_t>& px, int s) {
  RgbaImage img{s, s, {}};
  for (uint32_t p : px) {  // the bars are opaque, so premultiplied equals straight alpha
    img.pixels.insert(img.pixels.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                         static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
  }
  return img;
}

// The frozen picture of frame 0: a change to the drawing shows here first.
TEST(OverlayDrawingTest, FrameZeroMatchesTheGoldenPicture) {
  const std::string path = std::string(OMBREL_SOURCE_DIR) + "/tests/fixtures/overlay/frame0-64px.png";
  const RgbaImage drawn = ToRgba(Frame(64, 0), 64);
  if (std::getenv("OMBREL_WRITE_GOLDEN")) {
    auto png = EncodePng(drawn);
    ASSERT_TRUE(png);
    std::ofstream(path, std::ios::binary) << *png;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto golden = DecodePng(bytes.str());
  ASSERT_TRUE(golden) << golden.error().Message();
  EXPECT_EQ(golden->width, 64);
  EXPECT_EQ(golden->pixels, drawn.pixels);
}

}  // namespace
}  // namespace ombrel::platform::overlay
