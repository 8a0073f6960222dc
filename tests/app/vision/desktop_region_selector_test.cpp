// The desktop region selector: request normalisation and controls layout, and the X11 window
// driven through XTest on the test display (press, drag, Enter; one selection at a time;
// cancel, confirm from another thread; the time limit and the shutdown that free the caller).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/vision/desktop_region_selector.h"
#include "engine/vision/x11_test_window.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

desktopRegionSelectionRequest request(std::string id = "r1") {
  desktopRegionSelectionRequest r;
  r.RequestID = std::move(id);
  r.CaptureBounds = {100, 50, 800, 600};
  return r;
}

TEST(DesktopRegionRequest, Normalises) {
  desktopRegionSelectionRequest r = request("  r1 ");
  r.SelectionMode = "Pixel";
  r.ConfirmationMode = "PTT";
  r.InitialSelection = engine::Rect{-50, 20, 5000, 0};
  r.CaptureBounds = {0, 0, 1920, 1080};
  auto n = normaliseDesktopRegionSelectionRequest(r);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->RequestID, "r1");
  EXPECT_EQ(n->SelectionMode, "area");
  EXPECT_EQ(n->ConfirmationMode, "button");
  EXPECT_EQ(n->MaxPixelCount, 2000000);
  EXPECT_EQ(n->ConfirmationInstruction, "");
  ASSERT_TRUE(n->InitialSelection);
  EXPECT_TRUE((*n->InitialSelection == engine::Rect{0, 20, 1920, 1}));

  r.SelectionMode = "pixel";
  r.ConfirmationMode = "ptt";
  r.InitialSelection = engine::Rect{3000, 5, 40, 40};
  n = normaliseDesktopRegionSelectionRequest(r);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->ConfirmationInstruction, "Hold PTT and tell Ombrel what to analyse. Release to send");
  EXPECT_TRUE((*n->InitialSelection == engine::Rect{1919, 5, 1, 1}));

  r.RequestID = " ";
  EXPECT_EQ(normaliseDesktopRegionSelectionRequest(r).error().Message(), "desktop region selector request ID is required");
  r = request();
  r.CaptureBounds.Width = 0;
  EXPECT_EQ(normaliseDesktopRegionSelectionRequest(r).error().Message(), "desktop region selector bounds are unavailable");
}

TEST(DesktopRegionControls, LayoutPerConfirmationMode) {
  auto button = desktopRegionControlsFor(1920, 1080, "button");
  EXPECT_EQ(button.panel.right - button.panel.left, 310);
  EXPECT_EQ(button.panel.bottom, 1080 - 32);
  EXPECT_EQ((button.instruction), desktopRegionBox{});
  EXPECT_EQ(button.confirm.right - button.confirm.left, 98);
  auto ptt = desktopRegionControlsFor(1920, 1080, "ptt");
  EXPECT_EQ(ptt.panel.right - ptt.panel.left, 772);
  EXPECT_EQ(ptt.instruction.right - ptt.instruction.left, 560);
  EXPECT_EQ(ptt.confirm, desktopRegionBox{});
  EXPECT_EQ(desktopRegionOversizedLabel({0, 0, 1920, 1080}, 2000000), "TOO LARGE (2073k / 2000k px)");
}

// The test's own connection, for XTest input and for finding the selector's window.
class DesktopRegionSelectorX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
    d_ = testing::OpenTestDisplay();
    ASSERT_NE(d_, nullptr);
    selector_ = NewX11DesktopRegionSelector();
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  // Waits for the selector's window to be mapped, and a moment for its grabs; 0 when it never
  // shows.
  Window WaitWindow() {
    for (int i = 0; i < 200; ++i) {
      Window root_ret, parent;
      Window* kids = nullptr;
      unsigned n = 0;
      XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &kids, &n);
      Window found = 0;
      for (unsigned k = 0; k < n && !found; ++k) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d_, kids[k], &name) && name) {
          if (std::string(name) == "Desktop Region Selector" && XGetWindowAttributes(d_, kids[k], &a) &&
              a.map_state == IsViewable) {
            found = kids[k];
          }
          XFree(name);
        }
      }
      if (kids) XFree(kids);
      if (found) {
        std::this_thread::sleep_for(150ms);
        return found;
      }
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }
  // Expose events of window w that reach this connection within d.
  int ExposuresWithin(Window w, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    int n = 0;
    while (std::chrono::steady_clock::now() < end) {
      XSync(d_, False);
      XEvent ev;
      while (XCheckTypedWindowEvent(d_, w, Expose, &ev)) ++n;
      std::this_thread::sleep_for(10ms);
    }
    return n;
  }
  void Move(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(20ms);
  }
  void Button(bool down) {
    XTestFakeButtonEvent(d_, 1, down, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(20ms);
  }
  void Key(KeySym k) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, 0);
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), False, 0);
    XSync(d_, False);
  }
  // Presses at (x0, y0) and drags to (x1, y1), screen coordinates.
  void Drag(int x0, int y0, int x1, int y1) {
    Move(x0, y0);
    Button(true);
    Move((x0 + x1) / 2, (y0 + y1) / 2);
    Move(x1, y1);
    Button(false);
  }
  std::future<base::Result<desktopRegionSelectionResult>> SelectAsync(desktopRegionSelectionRequest r,
                                                                       base::Context ctx = base::Context::Background()) {
    return std::async(std::launch::async, [this, r, ctx] { return selector_->Select(ctx, r); });
  }

  Display* d_ = nullptr;
  std::shared_ptr<desktopRegionSelector> selector_;
};

TEST_F(DesktopRegionSelectorX11, PressDragEnterGivesTheRectangleRelativeToTheBounds) {
  auto f = SelectAsync(request());
  ASSERT_TRUE(WaitWindow());
  EXPECT_TRUE(selector_->Active("r1"));
  EXPECT_TRUE(selector_->Active(""));
  EXPECT_FALSE(selector_->Active("other"));
  Drag(300, 250, 500, 400);  // (200, 200) to (400, 350) inside the bounds
  Key(XK_Return);
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Confirmed);
  EXPECT_TRUE((r->Rect == engine::Rect{200, 200, 200, 150}));
  EXPECT_FALSE(selector_->Active(""));
}

// The window's shape leaves the selection's interior out; setting that shape again at every
// paint exposes the window again, and that exposure paints once more: a loop that keeps the
// display server busy for as long as the selector is open. Once the drag ends, nothing is
// drawn until something changes.
TEST_F(DesktopRegionSelectorX11, ADrawnSelectionIsNotRepaintedWhileNothingChanges) {
  desktopRegionSelectionRequest r = request();
  r.ConfirmationMode = "ptt";
  auto f = SelectAsync(r);
  const Window w = WaitWindow();
  ASSERT_NE(w, 0u);
  XSelectInput(d_, w, ExposureMask);  // a second client may hear a window's exposures too
  Drag(300, 250, 500, 400);
  ExposuresWithin(w, 300ms);  // what the drag itself exposed
  EXPECT_EQ(ExposuresWithin(w, 500ms), 0);
  EXPECT_TRUE(selector_->Active("r1"));
  EXPECT_FALSE(selector_->Cancel("r1"));
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(f.get()->Confirmed);
}

TEST_F(DesktopRegionSelectorX11, SecondSelectIsRefusedAndTheFirstGoesOn) {
  auto first = SelectAsync(request("first"));
  ASSERT_TRUE(WaitWindow());
  auto second = selector_->Select(base::Context::Background(), request("second"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "desktop region selector is already open");
  EXPECT_TRUE(selector_->Active("first"));
  EXPECT_FALSE(selector_->Confirm("second"));  // a wrong ID reaches nothing
  Key(XK_Escape);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  auto r = first.get();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Confirmed);
  EXPECT_TRUE((r->Rect == engine::Rect{}));
  // Free again once ended.
  auto again = SelectAsync(request("third"));
  ASSERT_TRUE(WaitWindow());
  EXPECT_FALSE(selector_->Cancel("third"));
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(again.get()->Confirmed);
}

TEST_F(DesktopRegionSelectorX11, PttSelectionConfirmsOnlyThroughTheCaller) {
  desktopRegionSelectionRequest r = request();
  r.ConfirmationMode = "ptt";
  r.InitialSelection = engine::Rect{10, 20, 300, 200};
  auto f = SelectAsync(r);
  ASSERT_TRUE(WaitWindow());
  Key(XK_Return);  // not a confirmation in "ptt" mode
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(selector_->Active("r1"));
  selector_->SetInstruction("r1", "Press PTT to send");
  EXPECT_TRUE(selector_->Confirm("r1"));
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  auto res = f.get();
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->Confirmed);
  EXPECT_TRUE((res->Rect == engine::Rect{10, 20, 300, 200}));
}

TEST_F(DesktopRegionSelectorX11, ConfirmBeforeTheWindowAndOversizedSelections) {
  // Requested before the window exists: replayed once it is shown.
  desktopRegionSelectionRequest r = request();
  r.InitialSelection = engine::Rect{0, 0, 100, 100};
  r.MaxPixelCount = 10000;  // exactly the budget confirms
  auto f = std::async(std::launch::async, [&] { return selector_->Select(base::Context::Background(), r); });
  while (!selector_->Active("r1")) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(selector_->Confirm("r1"));
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get()->Confirmed);

  r.MaxPixelCount = 9999;  // oversized: the confirmation leaves the window open
  auto g = SelectAsync(r);
  ASSERT_TRUE(WaitWindow());
  EXPECT_TRUE(selector_->Confirm(""));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(selector_->Active("r1"));
  EXPECT_FALSE(selector_->Cancel(""));
  ASSERT_EQ(g.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(g.get()->Confirmed);
}

TEST_F(DesktopRegionSelectorX11, TimeLimitCallerScopeAndShutdownFreeTheCaller) {
  X11DesktopRegionSelectorOptions o;
  o.limit = 300ms;
  selector_ = NewX11DesktopRegionSelector(o);
  auto timed = SelectAsync(request());
  ASSERT_EQ(timed.wait_for(5s), std::future_status::ready) << "Select waited past its limit";
  auto t = timed.get();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "desktop region selection timed out");

  selector_ = NewX11DesktopRegionSelector();
  auto scope = base::WithCancel(base::Context::Background());
  auto scoped = SelectAsync(request(), scope.ctx);
  ASSERT_TRUE(WaitWindow());
  scope.cancel();
  ASSERT_EQ(scoped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(scoped.get().error().Message(), "context canceled");

  auto open = SelectAsync(request());
  ASSERT_TRUE(WaitWindow());
  selector_->Shutdown();
  ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(open.get()->Confirmed);
  EXPECT_EQ(selector_->Select(base::Context::Background(), request()).error().Message(),
            "desktop region selector is unavailable");
}

}  // namespace
}  // namespace ombrel::app
