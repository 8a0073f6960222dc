// The main window as the region overlay on the test display: this process's titled window is
// found (the one titled "Ombrel" before others), hidden by Begin, laid exactly over the
// rectangle and above other windows by Position and Show, and put back by Restore with its
// rectangle, state, mapping and override-redirect flag; the order rules and their texts.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <future>

#include "app/vision/region_overlay_window.h"
#include "engine/vision/x11_test_window.h"
#include "platform/window/shell.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

class RegionOverlayWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
    d_ = testing::OpenTestDisplay();
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (!d_) return;
    for (Window w : made_) XDestroyWindow(d_, w);
    XCloseDisplay(d_);
  }

  // A top-level window of this process, as the window shell's would be.
  Window Make(const std::string& title, int x, int y, int w, int h, bool mapped = true) {
    XSetWindowAttributes a{};
    a.background_pixel = 0x204080;
    Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                               0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
    if (!title.empty()) XStoreName(d_, win, title.c_str());
    long pid = getpid();
    XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    Atom state[] = {XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                    XInternAtom(d_, "_NET_WM_STATE_ABOVE", False)};
    XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state), 2);
    if (mapped) XMapWindow(d_, win);
    XSync(d_, False);
    made_.push_back(win);
    return win;
  }

  struct Seen {
    int x, y, width, height;
    bool mapped, overrideRedirect;
    size_t stateAtoms;
  };
  Seen Look(Window w) {
    XSync(d_, False);
    std::this_thread::sleep_for(20ms);
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                       &after, &data);
    if (data) XFree(data);
    return {x, y, a.width, a.height, a.map_state == IsViewable, a.override_redirect != 0, n};
  }
  // The topmost mapped child of the root.
  Window Top() {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &kids, &n);
    Window top = 0;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d_, kids[i], &a) && a.map_state == IsViewable) top = kids[i];
    }
    if (kids) XFree(kids);
    return top;
  }

  Display* d_ = nullptr;
  std::vector<Window> made_;
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(RegionOverlayWindowX11, LaysTheMainWindowOverTheRectangleAndPutsItBack) {
  Make("Other window of ours", 10, 10, 200, 100);
  Window main = Make("  ombrel ", 50, 60, 640, 480);
  XSizeHints limits{};
  limits.flags = PMinSize;
  limits.min_width = 320;
  limits.min_height = 240;
  XSetWMNormalHints(d_, main, &limits);
  Window game = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 800, 600, 0, 0, 0);
  XMapRaised(d_, game);  // another program's window on top
  made_.push_back(game);
  XSync(d_, False);

  auto overlay = NewX11RegionOverlayWindow();
  ASSERT_FALSE(overlay->Begin(ctx_));
  EXPECT_FALSE(Look(main).mapped);
  EXPECT_EQ(overlay->Begin(ctx_).Message(), "desktop region overlay is already open");

  ASSERT_FALSE(overlay->Position(ctx_, {100, 120, 300, 200}));
  Seen placed = Look(main);
  EXPECT_FALSE(placed.mapped);  // still hidden until Show
  EXPECT_EQ(placed.stateAtoms, 1u) << "the maximised state is dropped while it is the overlay";
  ASSERT_FALSE(overlay->Show(ctx_));
  Seen shown = Look(main);
  EXPECT_TRUE(shown.mapped);
  EXPECT_TRUE(shown.overrideRedirect);
  EXPECT_EQ((std::tuple{shown.x, shown.y, shown.width, shown.height}), (std::tuple{100, 120, 300, 200}));
  EXPECT_EQ(Top(), main);

  ASSERT_FALSE(overlay->Restore(ctx_));
  Seen back = Look(main);
  EXPECT_TRUE(back.mapped);
  EXPECT_FALSE(back.overrideRedirect);
  EXPECT_EQ((std::tuple{back.x, back.y, back.width, back.height}), (std::tuple{50, 60, 640, 480}));
  EXPECT_EQ(back.stateAtoms, 2u);
  XSizeHints kept{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d_, main, &kept, &supplied));
  EXPECT_TRUE(kept.flags & PMinSize) << "the window's own size hints are kept";
  EXPECT_EQ((std::pair{kept.min_width, kept.min_height}), (std::pair{320, 240}));
  EXPECT_FALSE(overlay->Restore(ctx_)) << "a second restore does nothing";
}

TEST_F(RegionOverlayWindowX11, OrderRulesAndAHiddenWindow) {
  auto overlay = NewX11RegionOverlayWindow();
  EXPECT_EQ(overlay->Position(ctx_, {0, 0, 10, 10}).Message(), "desktop region overlay is not prepared");
  EXPECT_EQ(overlay->Show(ctx_).Message(), "desktop region overlay is not prepared");
  EXPECT_FALSE(overlay->Restore(ctx_));

  // Untitled windows of the process are passed over; without one titled "Ombrel" the first
  // titled one is the window. Hidden before, it is shown as the overlay and hidden again after.
  Make("", 0, 0, 50, 50);
  Window tray = Make("Ombrel settings", 30, 40, 400, 300, /*mapped=*/false);
  ASSERT_FALSE(overlay->Begin(ctx_));
  ASSERT_FALSE(overlay->Position(ctx_, {5, 6, 70, 80}));
  ASSERT_FALSE(overlay->Show(ctx_));
  EXPECT_TRUE(Look(tray).mapped);
  ASSERT_FALSE(overlay->Restore(ctx_));
  Seen back = Look(tray);
  EXPECT_FALSE(back.mapped);
  EXPECT_EQ((std::tuple{back.x, back.y, back.width, back.height}), (std::tuple{30, 40, 400, 300}));
  EXPECT_EQ(overlay->Show(ctx_).Message(), "desktop region overlay is not prepared");
}

TEST_F(RegionOverlayWindowX11, NoWindowOfTheProcess) {
  Make("Ombrel", 0, 0, 50, 50);
  auto other = NewX11RegionOverlayWindow("", static_cast<uint32_t>(getpid()) + 100000);
  EXPECT_EQ(other->Begin(ctx_).Message(), "Ombrel window was not found");
  EXPECT_EQ(other->Show(ctx_).Message(), "desktop region overlay is not prepared");
}

// The window shell's own window, with the program's minimum size, as the overlay: the shell's
// toolkit holds a window at its minimum size whatever it is moved to, so the shell lifts the
// minimum while its window is the overlay and puts back the last one set afterwards. The shell
// runs on the test's main thread, as in the program (the web view must end on the thread it
// began on); the checks run beside it and quit it.
class RegionOverlayOfTheShellWindowX11 : public RegionOverlayWindowX11 {
 protected:
  void RunWithShell(const std::function<void()>& checks) {
    platform::ShellOptions options;
    options.window.title = "Ombrel";
    options.window.width = 1000;
    options.window.height = 700;
    options.window.min_width = 900;
    options.window.min_height = 600;
    options.window.frameless = true;
    options.bindings = std::make_shared<platform::BridgeTable>();
    options.assets = [](std::string_view) { return std::optional<platform::BridgeAsset>(); };
    std::promise<platform::ShellContext*> started;
    auto running = started.get_future();
    options.callbacks.on_startup = [&started](platform::ShellContext& ctx) { started.set_value(&ctx); };
    std::thread beside([&] {
      if (running.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the shell never started";
        return;
      }
      shell_ = running.get();
      window_ = WaitFor([&] { return ShellWindow(); });
      if (window_ == 0) {
        ADD_FAILURE() << "the shell's window never appeared";
      } else {
        checks();
      }
      shell_->Quit();
    });
    base::Error err = platform::RunShell(std::move(options));
    beside.join();
    EXPECT_FALSE(err) << err.Message();
  }

  // The shell's mapped top-level window.
  Window ShellWindow() {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &kids, &n);
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(d_, kids[i], &name) && name) {
        if (std::string(name) == "Ombrel" && XGetWindowAttributes(d_, kids[i], &a) && a.map_state == IsViewable) {
          found = kids[i];
        }
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  std::pair<int, int> MinSize() {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d_, window_, &hints, &supplied) || !(hints.flags & PMinSize)) return {0, 0};
    return {hints.min_width, hints.min_height};
  }
  template <typename F>
  auto WaitFor(F&& f) -> decltype(f()) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto v = f();
    while (!v && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      XSync(d_, False);
      v = f();
    }
    return v;
  }
  // The window's rectangle once it has reached want and, some frames later, still has it: the
  // toolkit answers a move from outside with its own resize a little later.
  std::tuple<int, int, int, int> Settled(std::tuple<int, int, int, int> want) {
    auto rect = [&] {
      Seen s = Look(window_);
      return std::tuple{s.x, s.y, s.width, s.height};
    };
    WaitFor([&] { return rect() == want; });
    std::this_thread::sleep_for(500ms);
    return rect();
  }

  platform::ShellContext* shell_ = nullptr;
  Window window_ = 0;
};

TEST_F(RegionOverlayOfTheShellWindowX11, TheOverlayTakesTheRectangleSizeAndTheMinimumComesBack) {
  RunWithShell([&] {
    const Seen before = Look(window_);
    ASSERT_EQ((std::pair{before.width, before.height}), (std::pair{1000, 700}));
    ASSERT_TRUE(WaitFor([&] { return MinSize() == std::pair{900, 600}; }));

    auto overlay = NewX11RegionOverlayWindow("", 0, [this](bool lifted) { shell_->LiftWindowMinSize(lifted); });
    ASSERT_FALSE(overlay->Begin(ctx_));
    ASSERT_FALSE(overlay->Position(ctx_, {100, 120, 300, 200}));
    ASSERT_FALSE(overlay->Show(ctx_));
    EXPECT_EQ(Settled({100, 120, 300, 200}), (std::tuple{100, 120, 300, 200}));
    // A minimum set meanwhile (another page's) is kept for afterwards, not applied to the overlay.
    shell_->SetWindowMinSize(800, 500);
    EXPECT_EQ(Settled({100, 120, 300, 200}), (std::tuple{100, 120, 300, 200}));

    ASSERT_FALSE(overlay->Restore(ctx_));
    const std::tuple back{before.x, before.y, 1000, 700};
    EXPECT_EQ(Settled(back), back);
    EXPECT_TRUE(WaitFor([&] { return MinSize() == std::pair{800, 500}; }))
        << MinSize().first << "x" << MinSize().second;
  });
}

}  // namespace
}  // namespace ombrel::app
