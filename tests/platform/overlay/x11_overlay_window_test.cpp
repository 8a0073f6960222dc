// gtest first: the X headers define None, Bool and Status as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/overlay/overlay_drawing.h"
#include "platform/overlay/overlay_window.h"

namespace ombrel::platform::overlay {
namespace {

using namespace std::chrono_literals;

// Records what the window thread applied, and lets a test wait for it.
class Applied {
 public:
  OverlayWindowOptions Options() {
    OverlayWindowOptions o;
    o.onApplied = [this](const AppliedOverlayState& s) {
      std::lock_guard lk(mu_);
      states_.push_back(s);
      cv_.notify_all();
    };
    return o;
  }
  // The n-th applied state (1-based), waiting up to 5 s.
  std::optional<AppliedOverlayState> Wait(size_t n) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 5s, [&] { return states_.size() >= n; })) return std::nullopt;
    return states_[n - 1];
  }
  size_t Count() {
    std::lock_guard lk(mu_);
    return states_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<AppliedOverlayState> states_;
};

class X11OverlayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("OMBREL_TEST_X11")) {
      GTEST_SKIP() << "set OMBREL_TEST_X11=1 with an X display (scripts/with-test-devices)";
    }
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  // The window as another client of the display sees it.
  XWindowAttributes Attributes(uint64_t w) {
    XWindowAttributes a{};
    XSync(dpy_, False);
    XGetWindowAttributes(dpy_, static_cast<Window>(w), &a);
    return a;
  }

  bool WaitMapped(uint64_t w, bool mapped) {
    for (int i = 0; i < 250; ++i) {
      if ((Attributes(w).map_state == IsViewable) == mapped) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<workingOverlayWindow> Started(Applied& applied) {
    auto w = newWorkingOverlayWindow(applied.Options());
    for (int i = 0; i < 250 && WorkingOverlayXWindow(*w) == 0; ++i) std::this_thread::sleep_for(20ms);
    return w;
  }

  Display* dpy_ = nullptr;
};

TEST_F(X11OverlayWindowTest, ShownAtTheTopRightClickThroughAndDrawn) {
  Applied applied;
  auto w = Started(applied);
  const uint64_t xw = WorkingOverlayXWindow(*w);
  ASSERT_NE(xw, 0u) << WorkingOverlayStartError(*w).Message();
  ASSERT_TRUE(applied.Wait(1));  // the thread's first look at the pending state: hidden
  EXPECT_FALSE(applied.Wait(1)->show);

  w->Update(true, "top-right", 50);
  auto shown = applied.Wait(2);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->placed);
  EXPECT_EQ(shown->alpha, 128);
  ASSERT_TRUE(WaitMapped(xw, true));

  const XWindowAttributes a = Attributes(xw);
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.depth, 32);
  EXPECT_EQ(a.width, shown->side);
  EXPECT_EQ(a.height, shown->side);
  // Xvfb's screen is the work area; 64 px and a 24 px margin at 96 DPI.
  const int screenWidth = DisplayWidth(dpy_, DefaultScreen(dpy_));
  EXPECT_EQ(shown->side, 64);
  EXPECT_EQ(a.x, screenWidth - 24 - 64);
  EXPECT_EQ(a.y, 24);

  // No input region: every click goes through to the window below.
  int count = -1;
  XserverRegion region = XFixesCreateRegionFromWindow(dpy_, static_cast<Window>(xw), ShapeInput);
  XRectangle* rects = XFixesFetchRegion(dpy_, region, &count);
  EXPECT_EQ(count, 0);
  if (rects) XFree(rects);
  XFixesDestroyRegion(dpy_, region);

  // A frame is on the window: the bars at half opacity, the rest transparent. The overlay's
  // thread draws after the window is mapped, so the first frame may come a little later.
  int violet = 0, clear = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    XImage* image = XGetImage(dpy_, static_cast<Window>(xw), 0, 0, 64, 64, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    violet = clear = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, x, y));
        violet += p == ((128u << 24) | (78u << 16) | (56u << 8) | 113u);  // 157, 113, 226 at 128
        clear += p == 0;
      }
    }
    XDestroyImage(image);
    if (violet > 300) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(violet, 300);
  EXPECT_GT(clear, 2000);
  EXPECT_EQ(violet + clear, 64 * 64);

  w->Update(false, "top-right", 50);
  ASSERT_TRUE(applied.Wait(3));
  EXPECT_TRUE(WaitMapped(xw, false));
  w->Close();
  EXPECT_EQ(WorkingOverlayXWindow(*w), 0u);
}

TEST_F(X11OverlayWindowTest, RapidUpdatesCollapseIntoTheNewest) {
  Applied applied;
  auto w = Started(applied);
  ASSERT_NE(WorkingOverlayXWindow(*w), 0u) << WorkingOverlayStartError(*w).Message();
  ASSERT_TRUE(applied.Wait(1));
  static constexpr const char* kPositions[] = {"top-left", "center", "bottom-left", "bottom-right"};
  for (int i = 0; i < 400; ++i) w->Update(true, kPositions[i % 4], 10 + i % 90);
  w->Update(true, "bottom-center", 100);
  // Give the thread time to take every queued update, then look at the last one applied.
  std::this_thread::sleep_for(300ms);
  const size_t n = applied.Count();
  EXPECT_LT(n, 402u);
  auto last = applied.Wait(n);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->position, "bottom-center");
  EXPECT_EQ(last->alpha, 255);
}

TEST_F(X11OverlayWindowTest, CloseAtOnceStillEndsTheThread) {
  for (int i = 0; i < 5; ++i) {
    auto w = newWorkingOverlayWindow({});
    w->Update(true, "center", 100);
    w->Close();
    EXPECT_EQ(WorkingOverlayXWindow(*w), 0u);
    w->Update(true, "center", 100);  // after close: nothing, and no hang
    w->Close();
  }
}

TEST(X11OverlayWindowNoDisplayTest, WithoutADisplayNothingShowsAndCallsReturn) {
  OverlayWindowOptions o;
  o.display = "unix:9999";
  auto w = newWorkingOverlayWindow(o);
  w->Update(true, "top-right", 100);
  w->Close();
  EXPECT_NE(WorkingOverlayStartError(*w).Message().find("open working overlay display"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::platform::overlay
