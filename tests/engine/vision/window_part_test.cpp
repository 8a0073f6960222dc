// Reading a piece of a window image: the part, clipped to the window, through one read that
// must give exactly what was asked.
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

TEST(WindowPart, ThePartThroughOneRead) {
  Source src;
  auto r = ReadWindowPart(src.reader(), 20, 10, {4, 3, 14, 7});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->width, 10);
  EXPECT_EQ(r->height, 4);
  EXPECT_EQ(r->pixels[0], 4);
  EXPECT_EQ(r->pixels[1], 3);
  const std::vector<std::array<int64_t, 4>> reads{{4, 3, 10, 4}};
  EXPECT_EQ(src.reads, reads);
}

TEST(WindowPart, ClipsThePartAndRefusesWhatIsOutsideOrShort) {
  Source src;
  auto clipped = ReadWindowPart(src.reader(), 20, 10, {15, 8, 40, 40});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->width, 5);
  EXPECT_EQ(clipped->height, 2);
  EXPECT_FALSE(ReadWindowPart(src.reader(), 20, 10, {25, 0, 30, 5}));
  RectReader failing = [](int64_t, int64_t, int64_t, int64_t) -> base::Result<Raster> {
    return base::Failf("gone");
  };
  EXPECT_EQ(ReadWindowPart(failing, 20, 10, {0, 0, 5, 5}).error().Message(), "gone");
  RectReader shortRead = [](int64_t, int64_t, int64_t w, int64_t) -> base::Result<Raster> {
    return Raster{w, 1, std::vector<uint8_t>(static_cast<size_t>(w * 4))};
  };
  EXPECT_EQ(ReadWindowPart(shortRead, 20, 10, {0, 0, 5, 5}).error().Message(), "window read gave 5x1 for 5x5");
}

}  // namespace
}  // namespace ombrel::platform::capture
