// A watcher on the test display: the real screen and window capture of a game window whose
// colour changes, and a trigger whose action presses a key with XTest into that window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/vision/screen_capture.h"
#include "engine/vision/watcher/watcher_rig.h"
#include "engine/vision/window_capture.h"
#include "platform/capture/capture_backend.h"
#include "platform/input/input_synth.h"
#include "platform/x11/x11_errors.h"
// Last: Xlib's macros (Status, Success, None) would break the records above.
#include "engine/vision/x11_test_window.h"
#include <X11/extensions/Xcomposite.h>
#include <X11/keysym.h>

namespace ombrel::vision {
namespace {

// The game's window: ours, focused, listening for keys.
class GameWindowOnDisplay {
 public:
  GameWindowOnDisplay() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 50, 60, 200, 100, 0, 0, 0x303030);
    XSelectInput(d_, w_, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XEvent e;
    do XNextEvent(d_, &e);
    while (e.type != Expose);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~GameWindowOnDisplay() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  Window id() const { return w_; }
  void Paint(unsigned long rgb) {
    XSetWindowBackground(d_, w_, rgb);
    XClearWindow(d_, w_);
    XSync(d_, False);
  }
  // Key presses that arrived within 5 s, until `want` is among them.
  bool Pressed(KeySym want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == want) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

// Whether some client keeps the window redirected off screen: only then has it a pixmap to name.
bool Redirected(Window w) {
  Display* d = XOpenDisplay(nullptr);
  bool named = false;
  {
    platform::XErrorTrap trap(d);
    Pixmap p = XCompositeNameWindowPixmap(d, w);
    named = !trap.Check();
    if (named) XFreePixmap(d, p);
  }
  XCloseDisplay(d);
  return named;
}

class OneGame final : public engine::WindowDetector {
 public:
  explicit OneGame(Window w) : w_(w) {}
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return info(); }
  base::Result<engine::WindowInfo> GetActiveWindow() override { return info(); }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override { return std::vector<engine::ProcessInfo>{}; }

 private:
  engine::WindowInfo info() const { return {"game.exe", "Game", "", 1, 50, 60, 200, 100, w_}; }
  Window w_;
};

TEST(WatcherOnDisplayX11, AColourChangeTriggersAndTheKeyReachesTheWindow) {
  if (!ombrel::testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
  GameWindowOnDisplay game;
  ASSERT_TRUE(game.ok());
  auto screen = NewX11ScreenCaptureProvider();
  ASSERT_TRUE(screen) << screen.error().Message();
  auto windows = platform::capture::OpenX11WindowCapture();
  ASSERT_TRUE(windows) << windows.error().Message();
  auto capturer = std::make_shared<WindowCapturer>(
      std::shared_ptr<platform::capture::WindowCaptureBackend>(std::move(*windows)));
  auto synth = platform::NewX11InputSynth();
  ASSERT_TRUE(synth) << synth.error().Message();

  testing::Events events;
  auto profiles = std::make_shared<testing::MemoryProfiles>();
  base::FakeClock clock;
  WatcherEngineOptions o;
  o.capture = std::shared_ptr<engine::ScreenCaptureProvider>(std::move(*screen));
  o.captureWindow = [capturer](uint64_t w) { return capturer->CaptureWindowHWND(w); };
  o.captureWindowPart = [capturer](uint64_t w, const vision::WindowPartFunc& part) {
    return capturer->CaptureWindowPart(w, part);
  };
  std::atomic<int> released{0};
  o.releaseWindow = [capturer, &released](uint64_t w) {
    capturer->ReleaseWindow(w);
    ++released;
  };
  o.store = std::make_shared<JSONWatcherStore>(profiles, std::filesystem::path());
  o.windowDetector = std::make_shared<OneGame>(game.id());
  o.emitEvent = [&](const std::string& n, const nlohmann::json& p) { events.Record(n, p); };
  o.clock = &clock;
  WatcherEngine engine(std::move(o));
  engine.SetActionExecutor([&](const std::string&, const engine::WatcherConfig&) { return (*synth)->KeyTap("F8"); });

  engine::WatcherConfig w = testing::AreaWatcher("w1");
  w.Region = {50, 60, 200, 100};
  w.WindowRelativeRegion = engine::NormalizedRect{0, 0, 1, 1};
  profiles->Put("p1", {w});
  ASSERT_TRUE(engine.GetWatchers("p1"));
  ASSERT_FALSE(engine.StartWatcher("w1"));
  ASSERT_TRUE(events.WaitFor("ombrel:watcher-state-changed"));  // the baseline's last event
  EXPECT_EQ(engine.GetWatcherState("w1")->ConsecutiveErrors, 0);
  events.Clear();

  game.Paint(0xff2000);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(std::chrono::seconds(6));
  ASSERT_TRUE(events.WaitFor("ombrel:watcher-triggered"));
  EXPECT_EQ(events.Names(), (std::vector<std::string>{"vision:cycle_start", "vision:cycle_complete",
                                                      "ombrel:watcher-state-changed", "ombrel:watcher-triggered"}));
  EXPECT_EQ(events.All()[1].second["change_detected"], true);
  EXPECT_TRUE(game.Pressed(XK_F8));
  // Read through its composited pixmap while watched; given its direct drawing path back once
  // its watcher stops.
  EXPECT_TRUE(Redirected(game.id()));
  ASSERT_FALSE(engine.StopWatcher("w1"));
  for (int i = 0; i < 250 && released == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(Redirected(game.id()));
}

}  // namespace
}  // namespace ombrel::vision
