// Capture on the private test display: a window of known colours, a region of the screen, the
// fallback from an injected duplication failure to the real root grab.
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/read_file.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/png.h"
#include "engine/vision/screen_capture.h"
#include "engine/vision/window_capture.h"
#include "engine/vision/x11_test_window.h"
#include "platform/capture/fake_capture.h"
#include "testing/ombrel_dev.h"

namespace ombrel::vision {
namespace {

namespace cap = platform::capture;

#define REQUIRE_TEST_DISPLAY() \
  if (!testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)"

bool Is(const Image& img, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t* p = PixelAt(img, x, y);
  return p[0] == r && p[1] == g && p[2] == b;
}

TEST(X11WindowCapture, KnownColoursAndUnusableWindows) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow two("two colours", 40, 50, 200, 100, 0xff0000, 0x0000ff);
  testing::ChildTestWindow flat("flat", 300, 50, 100, 100, 0x00ff00, 0x00ff00);
  testing::ChildTestWindow hidden("hidden", 300, 300, 100, 100, 0xff0000, 0x0000ff, false);
  ASSERT_NE(two.id(), 0u);
  WindowCapturer capturer(std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture()));
  auto img = capturer.CaptureWindowHWND(two.id());
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->Width, 200);
  EXPECT_EQ(img->X, 0);
  EXPECT_TRUE(Is(*img, 10, 10, 255, 0, 0));
  EXPECT_TRUE(Is(*img, 190, 90, 0, 0, 255));
  EXPECT_EQ(capturer.CaptureWindowHWND(flat.id()).error().Message(), "window capture produced no usable image");
  EXPECT_EQ(capturer.CaptureWindowHWND(hidden.id()).error().Message(), "window capture produced no usable image");
  EXPECT_EQ(capturer.CaptureWindowHWND(0).error().Message(), "invalid window handle");
  // Covered by another window, it still gives its own pixels.
  testing::ChildTestWindow cover("cover", 20, 40, 120, 60, 0x00ff00, 0x00ff00);
  auto covered = capturer.CaptureWindowHWND(two.id());
  ASSERT_TRUE(covered);
  EXPECT_TRUE(Is(*covered, 10, 10, 255, 0, 0));
}

// A part of a window is judged blank by the whole window, as the whole capture is: a flat
// part of a textured window is usable, any part of a flat window is not.
TEST(X11WindowCapture, APartIsJudgedByTheWholeWindow) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow two("two colours", 40, 50, 200, 100, 0xff0000, 0x0000ff);
  testing::ChildTestWindow flat("flat", 300, 50, 100, 100, 0x00ff00, 0x00ff00);
  ASSERT_NE(two.id(), 0u);
  WindowCapturer capturer(std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture()));
  auto whole = capturer.CaptureWindowHWND(two.id());
  ASSERT_TRUE(whole) << whole.error().Message();
  const Bounds redOnly{10, 10, 60, 40}, straddling{70, 20, 150, 90};
  auto red = capturer.CaptureWindowPart(two.id(), [&](int64_t, int64_t) { return redOnly; });
  ASSERT_TRUE(red) << red.error().Message();
  EXPECT_EQ(red->Width, 50);
  EXPECT_EQ(red->Height, 30);
  EXPECT_TRUE(Is(*red, 0, 0, 255, 0, 0));
  EXPECT_TRUE(Is(*red, 49, 29, 255, 0, 0));
  auto mixed = capturer.CaptureWindowPart(two.id(), [&](int64_t w, int64_t h) {
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    return straddling;
  });
  ASSERT_TRUE(mixed);
  const Image expected = CropImage(*whole, straddling, true);
  EXPECT_EQ(mixed->Width, expected.Width);
  EXPECT_EQ(mixed->X, 0);
  EXPECT_TRUE(mixed->Pixels == expected.Pixels);
  EXPECT_EQ(capturer.CaptureWindowPart(flat.id(), [](int64_t, int64_t) { return Bounds{0, 0, 10, 10}; })
                .error()
                .Message(),
            "window capture produced no usable image");
  // No part, or one outside the window: the whole window.
  auto outside = capturer.CaptureWindowPart(two.id(), [](int64_t, int64_t) { return Bounds{500, 500, 600, 600}; });
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->Pixels == whole->Pixels);
}

TEST(X11ScreenCapture, RegionHoldsTheWindowsPixels) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow two("region", 40, 50, 200, 100, 0xff0000, 0x0000ff);
  // Frames come from the shared-memory path itself: nothing falls back (which logs).
  std::vector<std::string> diagnostics;
  auto old_sink = base::SetLogSink([&](std::string_view line) { diagnostics.emplace_back(line); });
  auto provider = NewX11ScreenCaptureProvider();
  ASSERT_TRUE(provider) << provider.error().Message();
  auto img = (*provider)->CaptureRegionImage({30, 40, 220, 120});
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->X, 30);
  EXPECT_EQ(img->Width, 220);
  EXPECT_TRUE(Is(*img, 45, 55, 255, 0, 0));
  EXPECT_TRUE(Is(*img, 235, 145, 0, 0, 255));
  EXPECT_FALSE(Is(*img, 35, 45, 255, 0, 0));  // outside the window
  EXPECT_EQ((*provider)->CaptureRegionImage({0, 0, 0, 10}).error().Message(), "invalid rect size: 0x10");
  auto bounds = (*provider)->GetDisplayBounds();
  ASSERT_TRUE(bounds);
  ASSERT_FALSE(bounds->empty());
  EXPECT_EQ((*bounds)[0].Width, 1024);
  // A second capture of the unchanged screen gives the same frame (after the acquire time-out).
  auto again = (*provider)->CaptureRegionImage({30, 40, 220, 120});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Pixels, img->Pixels);
  EXPECT_EQ((*provider)->UnavailableReason(), "");
  base::SetLogSink(old_sink);
  EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();
}

TEST(X11ScreenCapture, InjectedAccessDeniedFallsBackToTheRootGrab) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow two("fallback", 40, 50, 200, 100, 0xff0000, 0x0000ff);
  auto script = std::make_shared<cap::FakeDuplicationScript>();
  script->outputs = {{0, 0, 1024, 768}};
  script->duplicate_errors[0] = {cap::DuplicationCode::kAccessDenied};
  DXGIScreenCaptureProvider provider(std::make_unique<cap::FakeDuplication>(script), *cap::OpenX11Grab());
  auto img = provider.CaptureRegionImage({40, 50, 200, 100});
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_TRUE(Is(*img, 41, 51, 255, 0, 0));
  EXPECT_TRUE(Is(*img, 239, 149, 0, 0, 255));
  EXPECT_EQ(provider.UnavailableReason(),
            "screen capture unavailable because another app is already using desktop duplication");
  ASSERT_TRUE(provider.CaptureFullScreenImage());
  EXPECT_EQ(script->devices_created, 1);
}

}  // namespace
}  // namespace ombrel::vision

namespace ombrel::vision {
namespace {

TEST(X11DevCapture, RegionAndWindowIntoPNG) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow two("dev capture", 40, 50, 200, 100, 0xff0000, 0x0000ff);
  const std::string out = ::testing::TempDir() + "/vision-dev-capture.png";
  auto run = testing::RunOmbrelDev({"vision", "capture", "region", "40,50,200,100", "--out", out});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"target":"region","x":40,"y":50,"width":200,"height":100,"out":")" + out + "\"}");
  auto bytes = base::ReadUserFile(out, 1 << 24);
  ASSERT_TRUE(bytes);
  auto img = DecodePNG(*bytes);
  ASSERT_TRUE(img);
  EXPECT_TRUE(Is(*img, 1, 1, 255, 0, 0));
  EXPECT_TRUE(Is(*img, 199, 99, 0, 0, 255));
  auto win = testing::RunOmbrelDev({"vision", "capture", "window", std::to_string(two.id()), "--out", out});
  ASSERT_EQ(win.exit_code, 0) << win.err;
  auto bad = testing::RunOmbrelDev({"vision", "capture", "region", "0,0,0,10", "--out", out});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("invalid rect size: 0x10"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace ombrel::vision
