// The pure image steps: fitting, the composite's layout, the contrast table, number reading,
// the relative-region rounding, the change share and the hash.
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/vision/change_measures.h"
#include "engine/vision/focus_context.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/png.h"
#include "engine/vision/preprocess.h"
#include "engine/vision/resize.h"
#include "engine/vision/resize_kernels.h"
#include "engine/vision/watcher_regions.h"
#include "engine/vision/window_capture.h"

namespace ombrel::vision {
namespace {

Image Solid(int64_t w, int64_t h, uint8_t r, uint8_t g, uint8_t b) {
  Image img = NewImage({0, 0, w, h});
  FillArea(img, BoundsOf(img), r, g, b, 255);
  return img;
}

// A picture with structure: a diagonal gradient.
Image Gradient(int64_t w, int64_t h) {
  Image img = NewImage({0, 0, w, h});
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      uint8_t* p = PixelAt(img, x, y);
      p[0] = static_cast<uint8_t>((x * 255) / std::max<int64_t>(1, w - 1));
      p[1] = static_cast<uint8_t>((y * 255) / std::max<int64_t>(1, h - 1));
      p[2] = static_cast<uint8_t>(((x + y) * 7) & 0xff);
      p[3] = 255;
    }
  }
  return img;
}

TEST(OptimalResolution, FitsWithoutEnlarging) {
  struct Case {
    int64_t w, h, tw, th, ew, eh;
  } cases[] = {
      {1920, 1080, 1600, 937, 1600, 900}, {1000, 1000, 1600, 937, 937, 937}, {800, 600, 1600, 937, 800, 600},
      {1920, 1080, 0, 937, 1666, 937},    {5000, 10, 100, 0, 100, 1},        {0, 10, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    auto [w, h] = CalculateOptimalResolution(c.w, c.h, c.tw, c.th);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST(FocusComposite, LayoutOfAFullHDWindow) {
  Image full = Gradient(1920, 1080);
  auto canvas = buildFocusContextComposite(&full, {100, 100}, {300, 200});
  ASSERT_TRUE(canvas) << canvas.error().Message();
  EXPECT_EQ(canvas->Width, 1600);
  EXPECT_EQ(canvas->Height, 556);
  auto red = [&](int64_t x, int64_t y) {
    const uint8_t* p = PixelAt(*canvas, x, y);
    return p[0] == 239 && p[1] == 38 && p[2] == 38;
  };
  // The outline spans (64,65)-(161,113): its corners are red, the pixels just outside are not.
  EXPECT_TRUE(red(64, 65));
  EXPECT_TRUE(red(160, 112));
  EXPECT_TRUE(red(67, 68));
  EXPECT_FALSE(red(63, 65));
  EXPECT_FALSE(red(161, 112));
  EXPECT_FALSE(red(68, 69));  // inside the 4-pixel ring
  // The selection pane (621 x 311) sits at (963, 122) inside its grey border.
  const uint8_t* border = PixelAt(*canvas, 963, 122);
  EXPECT_EQ(border[0], 225);
  const uint8_t* bg = PixelAt(*canvas, 962, 121);
  EXPECT_EQ(bg[0], 12);
  const uint8_t* below = PixelAt(*canvas, 963, 122 + 311);
  EXPECT_EQ(below[0], 12);
}

TEST(FocusComposite, PanesAndSelectionRules) {
  Image small = Gradient(800, 600);
  auto same = resizeFocusPane(&small, 931, 905, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Width, 800);
  EXPECT_EQ(same->Pixels, small.Pixels);
  Image big = Gradient(3840, 2160);
  auto fitted = resizeFocusPane(&big, 931, 905, false);
  EXPECT_EQ(fitted->Width, 931);
  EXPECT_EQ(fitted->Height, 524);
  Image sel = Gradient(50, 20);
  auto enlarged = resizeFocusPane(&sel, 621, 905, true);
  EXPECT_EQ(enlarged->Width, 621);
  EXPECT_EQ(enlarged->Height, 248);

  Image win = Gradient(200, 100);
  EXPECT_TRUE(buildFocusContextComposite(&win, {150, 50}, {200, 100}));
  auto beyond = buildFocusContextComposite(&win, {150, 50}, {201, 100});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().Message(), "focus context: selection must be inside the full-window image");
  EXPECT_EQ(buildFocusContextComposite(nullptr, {0, 0}, {1, 1}).error().Message(),
            "focus context: full-window image is required");
}

TEST(FocusComposite, ThickOutlineStopsWhenTheRingIsEmpty) {
  Image canvas = Solid(20, 20, 0, 0, 0);
  drawRectangleOutline(&canvas, {5, 5}, {11, 11}, 10, 255, 0, 0, 255);
  for (int64_t y = 0; y < 20; ++y) {
    for (int64_t x = 0; x < 20; ++x) {
      const bool inside = x >= 5 && x < 11 && y >= 5 && y < 11;
      EXPECT_EQ(PixelAt(canvas, x, y)[0], inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(FocusOCRText, SingleSpacedAndCut) {
  EXPECT_EQ(normaliseFocusOCRText("  LOW\tFUEL\n  now "), "LOW FUEL now");
  EXPECT_EQ(normaliseFocusOCRText(std::string(1500, 'a')).size(), 1000u);
  EXPECT_EQ(normaliseWatcherOCR("  Low\tFUEL\n "), "low fuel");
}

TEST(ParseFirstFloat, FirstTokenOnly) {
  struct Case {
    const char* text;
    double want;
  } ok[] = {{"HP 1,234/2,000", 1234}, {"x.5 y", 0.5}, {"-17 kills", -17}, {"12,5", 125}};
  for (const Case& c : ok) {
    auto v = parseFirstFloat(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().Message();
    EXPECT_DOUBLE_EQ(*v, c.want) << c.text;
  }
  EXPECT_EQ(parseFirstFloat("Score: - 12").error().Message(), "no number found in OCR text: \"Score: - 12\"");
  EXPECT_EQ(parseFirstFloat("abc").error().Message(), "no number found in OCR text: \"abc\"");
  EXPECT_EQ(parseFirstFloat("").error().Message(), "no text to parse");
  EXPECT_EQ(parseFirstFloat("rev 1.2.3").error().Message().rfind("parse float \"1.2.3\": ", 0), 0u);
  EXPECT_FALSE(parseFirstFloat(std::string(400, '9')));  // beyond a 64-bit float
}

TEST(Preprocess, StepsAndIdentity) {
  Image img = Gradient(64, 32);
  auto same = *PreprocessImage(img, {});
  EXPECT_EQ(same->Pixels, img.Pixels);
  auto fitted = *PreprocessImage(img, {32, 0, true, 0});
  EXPECT_EQ(fitted->Width, 32);
  EXPECT_EQ(fitted->Height, 16);
  const uint8_t* p = fitted->Pixels.data();
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  Image steps = Solid(2, 1, 127, 128, 200);
  Image hard = AdjustContrast(steps, 2);
  EXPECT_EQ(hard.Pixels[0], 0);
  EXPECT_EQ(hard.Pixels[1], 255);
  EXPECT_EQ(hard.Pixels[2], 255);
  EXPECT_EQ(hard.Pixels[3], 255);  // alpha unchanged
  Image half = Solid(1, 1, 255, 255, 255);
  half.Pixels[3] = 128;
  EXPECT_EQ(ToGrayscale(half).Pixels[0], 128);  // darker in proportion to its alpha
}

TEST(Lanczos, KeepsFlatColourAndFollowsEdges) {
  Image flat = Solid(100, 60, 10, 200, 30);
  Image down = ResizeLanczos3(flat, 37, 23);
  for (size_t i = 0; i < down.Pixels.size(); i += 4) {
    ASSERT_EQ(down.Pixels[i], 10);
    ASSERT_EQ(down.Pixels[i + 1], 200);
  }
  // A black-white edge in the middle stays in the middle, both ways of scaling.
  Image edge = Solid(40, 4, 0, 0, 0);
  FillArea(edge, {20, 0, 40, 4}, 255, 255, 255, 255);
  for (int64_t w : {20, 80}) {
    Image r = ResizeLanczos3(edge, w, 4);
    EXPECT_LT(PixelAt(r, w / 4, 1)[0], 5);
    EXPECT_GT(PixelAt(r, w * 3 / 4, 1)[0], 250);
  }
}

// The wide form must give the very bytes of the portable one: down, up, odd sizes, and rows
// whose byte count is no multiple of the vector width.
TEST(Lanczos, TheAVX2FormGivesTheSameBytes) {
  if (!resize_detail::UseAVX2()) GTEST_SKIP() << "no AVX2 here";
  Image noise = Solid(203, 117, 0, 0, 0);
  uint32_t x = 12345;
  for (auto& p : noise.Pixels) {
    x = x * 1664525u + 1013904223u;
    p = static_cast<uint8_t>(x >> 24);
  }
  const std::pair<int64_t, int64_t> sizes[] = {{135, 78}, {134, 79}, {1, 1}, {7, 300}, {406, 117}, {203, 3}, {900, 601}};
  for (auto [w, h] : sizes) {
    const Image wide = ResizeLanczos3(noise, w, h), portable = resize_detail::ResizeLanczos3SSE2(noise, w, h);
    EXPECT_TRUE(wide.Pixels == portable.Pixels) << w << "x" << h;
  }
}

TEST(RelativeRegion, RoundingAndEdges) {
  auto r = applyWindowRelativeRegion(0, 0, 1000, 500, 0.9, 0, 0.5, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->X, 900);
  EXPECT_EQ(r->Width, 100);
  auto thin = applyWindowRelativeRegion(0, 0, 1000, 500, 0.5, 0.5, 0.0001, 0.0001);
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->Width, 1);
  EXPECT_FALSE(applyWindowRelativeRegion(0, 0, 1000, 500, 1.0, 0, 0.5, 0.5));
  Image img = Gradient(10, 10);
  EXPECT_EQ(cropRelativeImage(img, 1.0, 0, 0.5, 0.5).Width, 10);  // nothing left: the whole image
  EXPECT_EQ(cropRelativeImage(img, 0.5, 0.5, 0.0001, 0.0001).Width, 10);
  Image part = cropRelativeImage(img, 0.2, 0.3, 0.5, 0.5);
  EXPECT_EQ(part.Width, 5);
  EXPECT_EQ(PixelAt(part, 0, 0)[0], PixelAt(img, 2, 3)[0]);

  EXPECT_TRUE(watcherProcessNameMatches("C:\\Games\\Foo.EXE", "foo"));
  EXPECT_TRUE(watcherProcessNameMatches("/opt/game/Game.exe", "game"));
  EXPECT_FALSE(watcherProcessNameMatches("foo.exe", "foo.bin"));
  EXPECT_FALSE(watcherProcessNameMatches("foo.exe", "bar"));
}

TEST(ChangeMeasures, ShareAndBoundsErrors) {
  Image a = Solid(10, 10, 100, 100, 100);
  Image b = a;
  for (int i = 0; i < 10; ++i) PixelAt(b, i, 0)[1] = 112;  // 12 changes: counts
  PixelAt(b, 0, 5)[2] = 111;                               // 11: does not
  PixelAt(b, 1, 5)[3] = 0;                                 // alpha: ignored
  EXPECT_DOUBLE_EQ(*materiallyChangedPixelPercent(&a, &b, kChangedChannelDelta), 10.0);
  Image wide = Solid(11, 10, 0, 0, 0);
  EXPECT_EQ(materiallyChangedPixelPercent(&a, &wide, 12).error().Message(),
            "watcher image bounds differ: previous=(0,0)-(10,10) current=(0,0)-(11,10)");
  Image empty;
  EXPECT_EQ(materiallyChangedPixelPercent(&empty, &empty, 12).error().Message(), "watcher image bounds are empty");
  EXPECT_EQ(materiallyChangedPixelPercent(nullptr, &a, 12).error().Message(), "watcher image is required");
}

// Changes either way, in any colour channel, near the threshold, on sizes that leave a tail,
// against the rule counted pixel by pixel.
TEST(ChangeMeasures, CountMatchesThePixelRule) {
  Image a = Solid(13, 7, 0, 0, 0), b = a;
  uint32_t x = 99;
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    a.Pixels[i] = static_cast<uint8_t>(x >> 24);
    const int step = static_cast<int>((x >> 8) % 31) - 15;
    b.Pixels[i] = static_cast<uint8_t>(std::clamp(a.Pixels[i] + step, 0, 255));
  }
  for (int delta : {-3, 0, 1, 12, 15, 255, 300}) {
    int64_t want = 0;
    for (size_t i = 0; i < a.Pixels.size(); i += 4) {
      int m = 0;
      for (int ch = 0; ch < 3; ++ch) m = std::max(m, std::abs(a.Pixels[i + ch] - b.Pixels[i + ch]));
      want += m >= delta ? 1 : 0;
    }
    EXPECT_EQ(*materiallyChangedPixelCount(&a, &b, delta), want) << delta;
  }
}

TEST(PerceptualHash, StableUnderNoiseAndMovedByContent) {
  Image g = Gradient(320, 200);
  Image noisy = g;
  for (size_t i = 0; i < noisy.Pixels.size(); i += 37) noisy.Pixels[i] ^= 1;
  Image other = g;
  FillArea(other, {0, 0, 160, 200}, 255, 255, 255, 255);
  const uint64_t h1 = *computePHash(&g), h2 = *computePHash(&noisy), h3 = *computePHash(&other);
  EXPECT_LE(HashDistance(h1, h2), 2);
  EXPECT_GT(HashDistance(h1, h3), 2);
  EXPECT_FALSE(computePHash(nullptr));
}

TEST(Png, RoundTripAndRefusals) {
  Image g = Gradient(33, 17);
  auto bytes = EncodePNG(g);
  ASSERT_TRUE(bytes);
  auto back = DecodePNG(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Pixels, g.Pixels);
  EXPECT_FALSE(DecodePNG("not a png"));
  EXPECT_FALSE(EncodePNG(Image{}));
  EXPECT_EQ(EncodePNGBase64(g)->rfind("iVBORw0KGgo", 0), 0u);
}

// A small file may declare a huge image: its size is refused from the header, before any
// pixel buffer is made.
TEST(Png, DeclaredSizeIsBoundedBeforeDecoding) {
  auto declaring = [](uint32_t w, uint32_t h) {
    std::string png = *EncodePNG(Gradient(2, 2));
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(16, w);  // IHDR data follows the signature (8), the length (4) and the type (4)
    put(20, h);
    put(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
  };
  EXPECT_EQ(DecodePNG(declaring(16384, 16384)).error().Message(), "png: image size 16384x16384 not accepted");
  EXPECT_EQ(DecodePNG(declaring(16384, 4096)).error().Message(), "png: image size 16384x4096 not accepted");
  EXPECT_EQ(DecodePNG(declaring(16385, 1)).error().Message(), "png: image size 16385x1 not accepted");
  // 8K fits the bound (the file then lacks its pixels).
  EXPECT_EQ(DecodePNG(declaring(7680, 4320)).error().Message().find("not accepted"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::vision
