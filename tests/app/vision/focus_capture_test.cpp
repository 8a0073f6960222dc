// Focus capture's application side: the selection mapped into a (high-DPI) window image, the
// linked window that holds it chosen and captured, and the overlay over a scripted selector.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "app/profiles/profile.h"
#include "app/vision/focus_capture.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

Profile linkedProfile() {
  Profile p;
  p.ID = "p1";
  p.LinkedExecutables = std::vector<LinkedExecutable>{{"game.exe", "", "process_name"}};
  return p;
}

captureWindowTarget target(uint64_t hwnd, std::string process, engine::Rect b) {
  captureWindowTarget t;
  t.ID = std::to_string(hwnd);
  t.HWND = hwnd;
  t.Title = "Window " + t.ID;
  t.ProcessName = std::move(process);
  t.Bounds = b;
  return t;
}

TEST(FocusContext, MapsTheSelectionIntoAHighDpiImage) {
  vision::Image img;
  img.Width = 2560;
  img.Height = 1440;
  auto [min, max] = mapScreenSelectionToImage({740, 410, 100, 50}, {100, 50, 1280, 720}, img);
  EXPECT_EQ(min.X, 1280);
  EXPECT_EQ(min.Y, 720);
  EXPECT_EQ(max.X, 1480);
  EXPECT_EQ(max.Y, 820);
}

TEST(FocusContext, CapturesTheSmallestLinkedWindowHoldingTheSelection) {
  std::vector<uint64_t> captured;
  vision::CaptureWindowFunc capture = [&](uint64_t w) -> base::Result<vision::Image> {
    captured.push_back(w);
    vision::Image img;
    img.Width = 500;
    img.Height = 500;
    img.Pixels.resize(500 * 500 * 4);
    return img;
  };
  const Profile p = linkedProfile();
  std::vector<captureWindowTarget> targets = {
      target(1, "other.exe", {0, 0, 100, 100}),   // smallest, but not linked
      target(2, "game.exe", {0, 0, 1000, 1000}),
      target(3, "game.exe", {0, 0, 500, 500}),
      target(4, "GAME.EXE", {10, 10, 500, 500}),  // as small, listed later
  };
  auto r = captureFocusContextFromTargets({20, 20, 50, 50}, targets, capture, p);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(captured, std::vector<uint64_t>{3});
  EXPECT_EQ(r->min.X, 20);
  EXPECT_EQ(r->max.Y, 70);

  struct {
    engine::Rect sel;
    vision::CaptureWindowFunc fn;
    const char* want;
  } failures[] = {
      {{20, 20, 0, 5}, capture, "focus selection must have positive dimensions"},
      {{20, 20, 5, 5}, nullptr, "game-window capture is unavailable"},
      {{900, 900, 200, 50}, capture, "selected area is not inside a linked active-profile game window"},
      {{20, 20, 5, 5}, [](uint64_t) -> base::Result<vision::Image> { return base::Failf("gone"); },
       "capture linked game window: gone"},
      {{20, 20, 5, 5}, [](uint64_t) -> base::Result<vision::Image> { return vision::Image{}; },
       "linked game-window capture returned no image"},
  };
  for (const auto& f : failures) {
    auto e = captureFocusContextFromTargets(f.sel, targets, f.fn, p);
    ASSERT_FALSE(e) << f.want;
    EXPECT_EQ(e.error().Message(), f.want);
  }
}

// A selector that records requests and answers when told to.
class ScriptedSelector final : public desktopRegionSelector {
 public:
  bool Active(const std::string& id) override {
    std::lock_guard lk(mu);
    return open && (id.empty() || id == req.RequestID);
  }
  base::Error Cancel(const std::string& id) override {
    std::lock_guard lk(mu);
    if (open && id == req.RequestID) cancelled = true;
    cv.notify_all();
    return {};
  }
  bool Confirm(const std::string& id) override {
    std::lock_guard lk(mu);
    if (!open || id != req.RequestID) return false;
    confirmed = true;
    cv.notify_all();
    return true;
  }
  base::Result<desktopRegionSelectionResult> Select(const base::Context&,
                                                    const desktopRegionSelectionRequest& r) override {
    std::unique_lock lk(mu);
    req = r;
    ids.push_back(r.RequestID);
    open = true;
    confirmed = cancelled = false;
    cv.notify_all();
    cv.wait(lk, [&] { return confirmed || cancelled; });
    open = false;
    if (cancelled) return desktopRegionSelectionResult{};
    return desktopRegionSelectionResult{true, {10, 20, 300, 200}};
  }
  void SetInstruction(const std::string& id, const std::string& text) override {
    std::lock_guard lk(mu);
    if (id == req.RequestID) req.ConfirmationInstruction = text;
  }
  void Shutdown() override {}
  bool WaitOpen() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return open; });
  }

  std::mutex mu;
  std::condition_variable cv;
  desktopRegionSelectionRequest req;
  std::vector<std::string> ids;
  bool open = false, confirmed = false, cancelled = false;
};

TEST(FocusOverlay, SelectionsAreNumberedAndMovedByTheDisplayOrigin) {
  auto sel = std::make_shared<ScriptedSelector>();
  webRegionOverlay overlay(sel);
  const engine::Rect left_display{-1920, 0, 1920, 1080};
  auto f = std::async(std::launch::async, [&] { return overlay.SelectRegionWithPrompt(left_display, false); });
  ASSERT_TRUE(sel->WaitOpen());
  EXPECT_EQ(sel->req.ConfirmationMode, "ptt");
  EXPECT_EQ(sel->req.ConfirmationInstruction, "Hold PTT and tell Ombrel what to analyse. Release to send");
  EXPECT_EQ(sel->req.MaxPixelCount, 2000000);
  EXPECT_TRUE(overlay.SelectionActive());
  EXPECT_EQ(overlay.SelectRegion(left_display).error().Message(), "focus capture overlay is already open");
  overlay.SetPromptReady(true);
  EXPECT_EQ(sel->req.ConfirmationInstruction, "Press PTT to send");
  EXPECT_TRUE(overlay.ConfirmSelection());
  auto r = f.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Confirmed);
  EXPECT_EQ(r->Rect.X, -1910);
  EXPECT_EQ(r->Rect.Y, 20);
  EXPECT_EQ(r->Rect.Width, 300);
  EXPECT_FALSE(overlay.SelectionActive());

  auto g = std::async(std::launch::async, [&] { return overlay.SelectRegion(left_display); });
  ASSERT_TRUE(sel->WaitOpen());
  EXPECT_EQ(sel->req.ConfirmationMode, "button");
  EXPECT_FALSE(overlay.Cancel());
  auto c = g.get();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Confirmed);
  EXPECT_EQ(sel->ids, (std::vector<std::string>{"focus-capture-native-1", "focus-capture-native-2"}));

  EXPECT_EQ(overlay.SelectRegion({0, 0, 0, 10}).error().Message(), "focus capture display bounds are unavailable");
  webRegionOverlay none(nullptr);
  EXPECT_EQ(none.SelectRegion(left_display).error().Message(), "focus capture overlay is unavailable");
  EXPECT_FALSE(none.Cancel());
}

}  // namespace
}  // namespace ombrel::app
