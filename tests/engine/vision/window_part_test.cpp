// Reading a piece of a window image: the part through one read, sample points inside the part
// taken from it, the others through one read per row spanning just that row's points.
#include <gtest/gtest.h>

#include "platform/capture/capture_backend.h"

namespace ombrel::platform::capture {
namespace {

// A 20 x 10 image whose pixel (x, y) is (x, y, x + y); every read is recorded.
struct Source {
  std::vector<std::array<int64_t, 4>> reads;
  RectReader reader() {
    return [this](int64_t x, int64_t y, int64_t w, int64_t h) -> base::Result<Raster> {
      reads.push_back({x, y, w, h});
      Raster r{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4))};
      for (int64_t j = 0; j < h; ++j) {
        for (int64_t i = 0; i < w; ++i) {
          uint8_t* p = r.pixels.data() + (j * w + i) * 4;
          p[0] = static_cast<uint8_t>(x + i);
          p[1] = static_cast<uint8_t>(y + j);
          p[2] = static_cast<uint8_t>(x + i + y + j);
          p[3] = 255;
        }
      }
      return r;
    };
  }
};

TEST(WindowPart, ThePartAndTheSamplesWithFewReads) {
  Source src;
  const std::vector<SamplePoint> points{{0, 0}, {19, 0}, {5, 4}, {3, 9}, {17, 9}, {12, 5}};
  auto r = ReadWindowPart(src.reader(), 20, 10, {4, 3, 14, 7}, points);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->part.width, 10);
  EXPECT_EQ(r->part.height, 4);
  EXPECT_EQ(r->part.pixels[0], 4);
  EXPECT_EQ(r->part.pixels[1], 3);
  ASSERT_EQ(r->samples.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const auto want = std::array<uint8_t, 3>{static_cast<uint8_t>(points[i].x), static_cast<uint8_t>(points[i].y),
                                             static_cast<uint8_t>(points[i].x + points[i].y)};
    EXPECT_EQ(r->samples[i], want) << i;
  }
  // The part, then rows 0 and 9 over their points' span; (5, 4) and (12, 5) came from the part.
  const std::vector<std::array<int64_t, 4>> reads{{4, 3, 10, 4}, {0, 0, 20, 1}, {3, 9, 15, 1}};
  EXPECT_EQ(src.reads, reads);
}

TEST(WindowPart, ClipsThePartAndRefusesWhatIsOutside) {
  Source src;
  auto clipped = ReadWindowPart(src.reader(), 20, 10, {15, 8, 40, 40}, {});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->part.width, 5);
  EXPECT_EQ(clipped->part.height, 2);
  EXPECT_FALSE(ReadWindowPart(src.reader(), 20, 10, {25, 0, 30, 5}, {}));
  EXPECT_FALSE(ReadWindowPart(src.reader(), 20, 10, {0, 0, 5, 5}, {{20, 0}}));
  RectReader failing = [](int64_t, int64_t, int64_t, int64_t) -> base::Result<Raster> {
    return base::Failf("gone");
  };
  EXPECT_EQ(ReadWindowPart(failing, 20, 10, {0, 0, 5, 5}, {}).error().Message(), "gone");
}

}  // namespace
}  // namespace ombrel::platform::capture
