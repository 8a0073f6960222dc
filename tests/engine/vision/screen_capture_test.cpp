// The duplicating provider against fault-injecting back-ends: retries, re-initialisation,
// the fallback to plain grabs and the reasons it keeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/errors/error_mark.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/screen_capture.h"
#include "engine/vision/window_capture.h"
#include "platform/capture/fake_capture.h"

namespace ombrel::vision {
namespace {

namespace cap = platform::capture;
using cap::DuplicationCode;

struct Rig {
  std::shared_ptr<cap::FakeDuplicationScript> dup = std::make_shared<cap::FakeDuplicationScript>();
  std::shared_ptr<cap::FakeGrabScript> grab = std::make_shared<cap::FakeGrabScript>();
  bool remote = false;
  int sleeps = 0;
  std::unique_ptr<DXGIScreenCaptureProvider> provider;

  // Two displays side by side: the primary 200 x 100 at the origin (red), a second 100 x 100
  // to its left (blue).
  Rig() {
    dup->desktop = cap::FakeDesktop::Filled({-100, 0, 200, 100}, 255, 0, 0);
    for (int64_t y = 0; y < 100; ++y)
      for (int64_t x = -100; x < 0; ++x) dup->desktop.Set(x, y, 0, 0, 255);
    dup->outputs = {{0, 0, 200, 100}, {-100, 0, 0, 100}};
    dup->changing = true;
    grab->desktop = cap::FakeDesktop::Filled({0, 0, 200, 100}, 0, 255, 0);  // green: a grab
    grab->monitors = {{0, 0, 200, 100}};
    grab->primary = {200, 100};
    CaptureSession session;
    session.remote = [this] { return remote; };
    session.wsl = [] { return false; };
    session.name = [] { return std::string(); };
    provider = std::make_unique<DXGIScreenCaptureProvider>(
        std::make_unique<cap::FakeDuplication>(dup), std::make_unique<cap::FakeGrab>(grab),
        [this](int) { ++sleeps; }, session);
  }
};

uint8_t Red(const Image& img, int64_t x, int64_t y) { return PixelAt(img, x, y)[0]; }

TEST(DuplicatingCapture, RegionsAcrossDisplaysAndOutside) {
  Rig rig;
  auto img = rig.provider->CaptureRegionImage({-50, 10, 100, 20});
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->X, -50);
  EXPECT_EQ(img->Width, 100);
  EXPECT_EQ(PixelAt(*img, -50, 10)[2], 255);  // from the left display
  EXPECT_EQ(Red(*img, 10, 10), 255);          // from the primary
  // A region partly beyond the displays keeps its size: the part no display covers is
  // transparent black. One larger than any capture is refused before anything is allocated.
  auto partly = rig.provider->CaptureRegionImage({150, 50, 100, 100});
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->X, 150);
  EXPECT_EQ(partly->Width, 100);
  EXPECT_EQ(partly->Height, 100);
  EXPECT_EQ(Red(*partly, 199, 99), 255);
  const uint8_t* outside = PixelAt(*partly, 249, 149);
  EXPECT_EQ(std::vector<uint8_t>(outside, outside + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(rig.provider->CaptureRegionImage({0, 0, 100000, 100000}).error().Message(),
            "region of 100000x100000 is too large to capture (at most 67108864 pixels)");
  auto beyond = rig.provider->CaptureRegionImage({-50, 0, 8192, 8192});
  ASSERT_TRUE(beyond) << beyond.error().Message();
  EXPECT_EQ(beyond->Width, 8192);
  EXPECT_EQ(rig.provider->CaptureRegionImage({INT64_MAX - 7, 0, 100, 100}).error().Message(),
            "invalid rect: 9223372036854775800,0 100x100 is out of range");
  EXPECT_EQ(rig.provider->CaptureRegionImage({500, 500, 10, 10}).error().Message(),
            "screen capture: region does not intersect any display");
  EXPECT_EQ(rig.provider->CaptureRegionImage({0, 0, 0, 10}).error().Message(), "invalid rect size: 0x10");
  auto full = rig.provider->CaptureFullScreenImage();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->X, 0);
  EXPECT_EQ(full->Width, 200);
  auto bounds = rig.provider->GetDisplayBounds();
  ASSERT_EQ(bounds->size(), 2u);
  EXPECT_EQ((*bounds)[1].X, -100);
  EXPECT_EQ(rig.grab->grabs, 0);
}

TEST(DuplicatingCapture, StaticDesktopFirstCaptureDeliversAFrame) {
  Rig rig;
  rig.dup->changing = false;  // nothing changes on screen from the start
  auto first = rig.provider->CaptureFullScreenImage();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(Red(*first, 0, 0), 255);
  // Later captures of the unchanged desktop give the last frame again, at once: no caller
  // waits (holding the provider's lock) for a change that may never come.
  rig.dup->desktop.Set(0, 0, 1, 2, 3);
  auto again = rig.provider->CaptureFullScreenImage();
  ASSERT_TRUE(again);
  EXPECT_EQ(Red(*again, 0, 0), 255);
  EXPECT_EQ(rig.dup->waits_ms, std::vector<int>{0});
  rig.dup->Touch();
  EXPECT_EQ(Red(*rig.provider->CaptureFullScreenImage(), 0, 0), 1);
}

TEST(DuplicatingCapture, AccessDeniedEverywhereFallsBackForGood) {
  Rig rig;
  for (unsigned i = 0; i < 2; ++i) rig.dup->duplicate_errors[i] = {DuplicationCode::kAccessDenied};
  auto img = rig.provider->CaptureFullScreenImage();
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(PixelAt(*img, 0, 0)[1], 255);  // the grab's green
  EXPECT_EQ(rig.provider->UnavailableReason(),
            "screen capture unavailable because the display server cannot share screen memory with this program");
  const int devices = rig.dup->devices_created;
  auto region = rig.provider->CaptureRegionImage({-50, 0, 100, 10});  // the fallback covers the primary only
  ASSERT_TRUE(region);
  EXPECT_EQ(region->X, 0);
  EXPECT_EQ(region->Width, 50);
  EXPECT_EQ(rig.dup->devices_created, devices);  // never touched again
  EXPECT_EQ(rig.sleeps, 0);                        // access denied is not retried
}

TEST(DuplicatingCapture, RetriesThenSkipsAnOutput) {
  Rig rig;
  rig.dup->duplicate_errors[1] = {DuplicationCode::kInvalidCall, DuplicationCode::kInvalidCall};
  auto bounds = rig.provider->GetDisplayBounds();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->size(), 2u);  // the third attempt succeeded
  EXPECT_EQ(rig.sleeps, 2);

  Rig skip;
  skip.dup->duplicate_errors[1] = {DuplicationCode::kInvalidCall, DuplicationCode::kInvalidCall,
                                   DuplicationCode::kInvalidCall};
  EXPECT_EQ(skip.provider->GetDisplayBounds()->size(), 1u);
}

TEST(DuplicatingCapture, RemoteSessionFailsWithoutFallback) {
  Rig rig;
  rig.remote = true;
  rig.dup->outputs.clear();
  auto img = rig.provider->CaptureFullScreenImage();
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Message(), "screen capture unavailable in remote session");
  EXPECT_EQ(rig.grab->grabs, 0);
}

TEST(DuplicatingCapture, DeviceLossReinitialisesAndCaptureErrorsMap) {
  Rig rig;
  ASSERT_TRUE(rig.provider->CaptureFullScreenImage());
  rig.dup->acquire_errors = {DuplicationCode::kAccessLost};
  const int before = rig.dup->devices_created;
  auto img = rig.provider->CaptureFullScreenImage();
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(rig.dup->devices_created, before + 1);

  rig.dup->acquire_errors = {DuplicationCode::kDeviceRemoved, DuplicationCode::kDeviceRemoved};
  // Lost twice in one call: re-initialised twice, and the raw loss (a duplication error) admits
  // the grab.
  auto twice = rig.provider->CaptureFullScreenImage();
  ASSERT_TRUE(twice);
  EXPECT_EQ(PixelAt(*twice, 0, 0)[1], 255);
  EXPECT_EQ(rig.dup->devices_created, before + 3);

  struct Case {
    DuplicationCode code;
    const char* text;
  } cases[] = {{DuplicationCode::kInvalidCall, "screen capture is temporarily unavailable; try again"},
               {DuplicationCode::kAccessDenied, "screen capture unavailable because the display server refused to share the screen"},
               {DuplicationCode::kUnsupported, "screen capture failed for display 0"}};
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.provider->CaptureFullScreenImage());
    r.dup->acquire_errors = {c.code};
    auto res = r.provider->CaptureFullScreenImage();
    if (c.code == DuplicationCode::kAccessDenied) {
      // Admits the fallback: a grab comes back, the reason is not stored.
      ASSERT_TRUE(res);
      EXPECT_EQ(PixelAt(*res, 0, 0)[1], 255);
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), c.text);
  }
}

TEST(FallbackRules, ByCodeAndByText) {
  EXPECT_FALSE(canUseFallbackCapture({}));
  EXPECT_TRUE(canUseFallbackCapture(cap::DuplicationFailure("x", DuplicationCode::kAccessDenied)));
  EXPECT_TRUE(canUseFallbackCapture(base::Mark(base::Error::New("screen capture: open the display: boom"), ErrFallbackAdmitted())));
  EXPECT_TRUE(shouldRetryDuplicateOutput(cap::DuplicationFailure("DuplicateOutput", DuplicationCode::kInvalidArg)));
  // By kind, never by text: an error of another layer that happens to read alike admits nothing.
  EXPECT_FALSE(canUseFallbackCapture(base::Error::New("screen capture: open the display: boom")));
  EXPECT_FALSE(canUseFallbackCapture(base::Error::New("screen capture unavailable for display 0")));
  EXPECT_FALSE(shouldRetryDuplicateOutput(base::Error::New("call failed: E_INVALIDARG")));
  EXPECT_FALSE(canUseFallbackCapture(base::Error::New("screen capture unavailable in remote session")));
  EXPECT_FALSE(canUseFallbackCapture(base::Error::New("screen capture failed for display 0")));
  EXPECT_FALSE(canUseFallbackCapture(ErrNoNewFrame()));
}

TEST(InteractiveCapture, GrabsAndDisplayList) {
  auto grab = std::make_shared<cap::FakeGrabScript>();
  grab->desktop = cap::FakeDesktop::Filled({0, 0, 300, 200}, 9, 9, 9);
  grab->primary = {300, 200};
  interactiveScreenCaptureProvider p(std::make_shared<cap::FakeGrab>(grab));
  auto r = p.CaptureRegionImage({10, 10, 20, 20});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->X, 10);
  EXPECT_EQ(r->Width, 20);
  EXPECT_EQ(p.CaptureRegionImage({0, 0, 100000, 100000}).error().Message(),
            "region of 100000x100000 is too large to capture (at most 67108864 pixels)");
  EXPECT_EQ(p.CaptureRegionImage({400, 0, 5, 5}).error().Message(),
            "interactive screen capture: region does not intersect any display");
  auto b = p.GetDisplayBounds();
  ASSERT_EQ(b->size(), 1u);  // no monitors reported: the primary size at the origin
  EXPECT_EQ((*b)[0].Width, 300);
  grab->primary = {0, 0};
  EXPECT_EQ(p.GetDisplayBounds().error().Message(), "interactive screen capture found no displays");
  grab->primary = {300, 200};
  grab->fail = true;
  EXPECT_EQ(p.CaptureRegionImage({0, 0, 5, 5}).error().Message(), "interactive screen capture: BitBlt failed");
}

// CaptureRegion means the same in both providers: the whole region at its own corner, the part
// beyond every display transparent black, the rest the desktop's pixels.
TEST(ScreenCapture, BothProvidersGiveTheWholeRegionPastTheScreenEdge) {
  Rig rig;
  rig.grab->desktop = rig.dup->desktop;
  rig.grab->monitors = rig.dup->outputs;
  rig.grab->primary = {200, 100};
  interactiveScreenCaptureProvider interactive(std::make_shared<cap::FakeGrab>(rig.grab));
  const engine::Rect past{-150, -50, 400, 200};  // beyond the displays on every side
  for (auto* capture : {static_cast<engine::ScreenCaptureProvider*>(rig.provider.get()),
                        static_cast<engine::ScreenCaptureProvider*>(&interactive)}) {
    auto img = capture->CaptureRegion(past);
    ASSERT_TRUE(img) << img.error().Message();
    EXPECT_EQ(img->Width, 400);
    EXPECT_EQ(img->Height, 200);
    const Image at = FromEngine(*img, past.X, past.Y);
    EXPECT_EQ(PixelAt(at, -150, -50)[3], 0);  // off every display: transparent black
    EXPECT_EQ(PixelAt(at, 240, 20)[3], 0);
    EXPECT_EQ(Red(at, 10, 10), 255);          // the primary display
    EXPECT_EQ(PixelAt(at, -50, 10)[2], 255);  // the display left of it
    EXPECT_EQ(PixelAt(at, 10, 10)[3], 255);
  }
  auto corner = interactive.CaptureRegionImage(past);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->X, -150);
  EXPECT_EQ(corner->Y, -50);
}

// A window backend whose window is as the case says; it counts its reads.
struct ScriptedWindow final : cap::WindowCaptureBackend {
  cap::WindowGeometry geometry{10, 20, 300, 200, true};
  std::vector<std::string> failures;  // of the reads, in order; none left: a grey image
  int reads = 0;
  int unmapped_after = -1;  // the window is unmapped once this many reads were made (-1: never)
  base::Result<cap::WindowGeometry> Geometry(uint64_t) override {
    cap::WindowGeometry g = geometry;
    if (unmapped_after >= 0 && reads >= unmapped_after) g.mapped = false;
    return g;
  }
  base::Result<cap::Raster> ReadPart(cap::WindowMethod, uint64_t, int64_t, int64_t, const cap::CaptureBounds& p) override {
    if (reads++ < static_cast<int>(failures.size())) {
      if (failures[reads - 1] == "unmapped") return base::Fail(base::Mark(base::Error::New("unmapped"), cap::ErrWindowNotViewable()));
      return base::Failf("{}", failures[reads - 1]);
    }
    return cap::Raster{p.Width(), p.Height(), std::vector<uint8_t>(static_cast<size_t>(p.Width() * p.Height() * 4), 9)};
  }
};

// A screen that counts what it was asked for.
struct CountingScreen final : engine::ScreenCaptureProvider {
  int regions = 0;
  base::Result<engine::Image> CaptureFullScreen() override { return base::Failf("unused"); }
  base::Result<engine::Image> CaptureRegion(const engine::Rect& r) override {
    ++regions;
    return engine::Image{r.Width, r.Height, std::vector<uint8_t>(static_cast<size_t>(r.Width * r.Height * 4), 7)};
  }
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override { return std::vector<engine::Rect>{}; }
};

// A window that is not on screen is read neither itself nor as its rectangle of the screen, which
// shows whatever other program lies there.
TEST(WindowCapture, AWindowNotShownIsNeverReadNorStoodInForByTheScreen) {
  struct Case {
    const char* what;
    bool mapped, minimised;
  };
  for (const Case c : {Case{"unmapped", false, false}, Case{"iconified", false, true},
                       Case{"hidden but kept mapped", true, true}}) {
    auto backend = std::make_shared<ScriptedWindow>();
    backend->geometry.mapped = c.mapped;
    backend->geometry.minimised = c.minimised;
    WindowCapturer capturer(backend);
    auto img = capturer.CaptureWindowHWND(7);
    ASSERT_FALSE(img) << c.what;
    EXPECT_EQ(img.error().Message(), "window 7 is minimised or hidden") << c.what;
    EXPECT_TRUE(base::Is(img.error(), ErrWindowNotShown())) << c.what;
    EXPECT_EQ(backend->reads, 0) << c.what;
    CountingScreen screen;
    int guards = 0;
    auto shot = ScreenInPlaceOfWindow(img.error(), &screen, {10, 20, 300, 200}, [&] {
      ++guards;
      return std::function<void()>();
    });
    ASSERT_FALSE(shot) << c.what;
    EXPECT_TRUE(base::Is(shot.error(), ErrWindowNotShown())) << c.what;
    EXPECT_EQ(screen.regions, 0) << c.what;
    EXPECT_EQ(guards, 0) << c.what;
  }
  // A shown window whose reads fail keeps each method's reason, and its rectangle of the screen
  // stands in, under the guard, at the rectangle's corner.
  auto backend = std::make_shared<ScriptedWindow>();
  backend->failures = {"composite refused", "the X connection was lost", "not on screen"};
  WindowCapturer capturer(backend);
  auto img = capturer.CaptureWindowHWND(7);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Message(),
            "window capture produced no usable image (composite refused; the X connection was lost; not on screen)");
  CountingScreen screen;
  int ended = 0;
  auto shot = ScreenInPlaceOfWindow(img.error(), &screen, {10, 20, 300, 200},
                                    [&] { return std::function<void()>([&] { ++ended; }); });
  ASSERT_TRUE(shot);
  EXPECT_EQ(screen.regions, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(shot->X, 10);
  EXPECT_TRUE(base::Is(ScreenInPlaceOfWindow(img.error(), nullptr, {0, 0, 1, 1}).error(), ErrNoScreenCapture()));
  // With no window at all, the screen is read.
  EXPECT_TRUE(ScreenInPlaceOfWindow(base::Error(), &screen, {0, 0, 4, 4}));
  EXPECT_EQ(screen.regions, 2);
}

// A window hidden while it is read, or while the screen is read in its place: the screen's
// pixels there belong to other programs, so they are never taken for the window's.
TEST(WindowCapture, AWindowHiddenDuringItsCaptureIsNotStoodInForByTheScreen) {
  auto backend = std::make_shared<ScriptedWindow>();
  backend->failures = {"composite refused", "XGetImage failed", "not on screen"};
  backend->unmapped_after = 1;  // shown when asked first, gone from the screen from the first read on
  WindowCapturer capturer(backend);
  auto img = capturer.CaptureWindowHWND(7);
  ASSERT_FALSE(img);
  EXPECT_TRUE(base::Is(img.error(), ErrWindowNotShown())) << img.error().Message();
  CountingScreen screen;
  auto shot = ScreenInPlaceOfWindow(img.error(), &screen, {10, 20, 300, 200});
  ASSERT_FALSE(shot);
  EXPECT_TRUE(base::Is(shot.error(), ErrWindowNotShown()));
  EXPECT_EQ(screen.regions, 0);

  // Unmapped when the last method looked, mapped again when asked after: still not stood in for.
  backend->reads = 0;
  backend->unmapped_after = -1;
  backend->failures = {"composite refused", "XGetImage failed", "unmapped"};
  img = capturer.CaptureWindowHWND(7);
  ASSERT_FALSE(img);
  EXPECT_TRUE(base::Is(img.error(), ErrWindowNotShown())) << img.error().Message();
  backend->failures = {"composite refused", "XGetImage failed", "not on screen"};

  // Shown throughout, its failed reads give way to the screen; hidden while the screen is read,
  // what was read is dropped.
  backend->reads = 0;
  backend->unmapped_after = -1;
  auto still = [&] { return capturer.CheckShown(7); };
  img = capturer.CaptureWindowHWND(7);
  ASSERT_FALSE(img);
  EXPECT_FALSE(base::Is(img.error(), ErrWindowNotShown()));
  EXPECT_TRUE(ScreenInPlaceOfWindow(img.error(), &screen, {10, 20, 300, 200}, nullptr, still));
  backend->unmapped_after = 0;
  auto dropped = ScreenInPlaceOfWindow(img.error(), &screen, {10, 20, 300, 200}, nullptr, still);
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(base::Is(dropped.error(), ErrWindowNotShown()));
  EXPECT_EQ(screen.regions, 2);
}

// A window larger than any capture is refused before any of it is read; a part of it that fits
// is read as usual.
TEST(WindowCapture, AWindowLargerThanAnyCaptureIsRefusedUnread) {
  struct Huge final : cap::WindowCaptureBackend {
    int reads = 0;
    base::Result<cap::WindowGeometry> Geometry(uint64_t) override { return cap::WindowGeometry{0, 0, 20000, 20000, true}; }
    base::Result<cap::Raster> ReadPart(cap::WindowMethod, uint64_t, int64_t, int64_t, const cap::CaptureBounds& p) override {
      ++reads;
      return cap::Raster{p.Width(), p.Height(), std::vector<uint8_t>(static_cast<size_t>(p.Width() * p.Height() * 4), 9)};
    }
  };
  auto backend = std::make_shared<Huge>();
  WindowCapturer capturer(backend);
  EXPECT_EQ(capturer.CaptureWindowHWND(7).error().Message(),
            "window of 20000x20000 is too large to capture (at most 67108864 pixels)");
  EXPECT_EQ(backend->reads, 0);
  auto part = capturer.CaptureWindowPart(7, [](int64_t, int64_t) { return std::optional<Bounds>(Bounds{100, 100, 300, 200}); });
  ASSERT_TRUE(part) << part.error().Message();
  EXPECT_EQ(part->Width, 200);
  EXPECT_EQ(backend->reads, 1);
}

}  // namespace
}  // namespace ombrel::vision
