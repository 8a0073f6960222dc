#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input/input_synth.h"
#include "platform/input/x11_display.h"

namespace ombrel::platform {
namespace {

// A window of its own that has the keyboard focus and records key events.
class KeyWindow {
 public:
  KeyWindow() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XEvent e;
    do XNextEvent(d_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~KeyWindow() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // (type, keysym) of the key events of the given keysyms that arrive until n have come or
  // 5 s have passed; other tests on the same display may press other keys meanwhile.
  std::vector<std::pair<int, KeySym>> Take(size_t n, const std::vector<KeySym>& keysyms) {
    std::vector<std::pair<int, KeySym>> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      while (XPending(d_) && out.size() < n) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        for (KeySym k : keysyms) {
          if (k == sym) out.emplace_back(e.type, sym);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

 private:
  Display* d_;
  Window w_ = 0;
};

// One test: two windows of this program would take the focus from each other.
TEST(X11InputSynthTest, KeyEventsArriveAtAWindow) {
  if (!testing::X11TestDisplayEnabled()) GTEST_SKIP() << "needs the test X display";
  KeyWindow window;
  ASSERT_TRUE(window.ok());
  auto synth = NewX11InputSynth();
  ASSERT_TRUE(synth) << synth.error().Message();
  ASSERT_FALSE((*synth)->KeyDown("lctrl"));
  ASSERT_FALSE((*synth)->KeyTap("f"));
  ASSERT_FALSE((*synth)->KeyUp("lctrl"));
  EXPECT_EQ(window.Take(4, {XK_Control_L, XK_f}),
            (std::vector<std::pair<int, KeySym>>{{KeyPress, XK_Control_L},
                                                 {KeyPress, XK_f},
                                                 {KeyRelease, XK_f},
                                                 {KeyRelease, XK_Control_L}}));
  EXPECT_EQ((*synth)->KeyDown("nosuchkey").Message(), "unknown key name \"nosuchkey\"");

  // "Q" needs shift; U+20AC has no key on the test server's map and goes through a spare
  // keycode (whose mapping may already be restored when the event is read: NoSymbol).
  ASSERT_FALSE((*synth)->TypeText("Q\u20ac"));
  auto events = window.Take(6, {XK_Shift_L, XK_q, XK_EuroSign, NoSymbol});
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], std::make_pair(KeyPress, static_cast<KeySym>(XK_Shift_L)));
  EXPECT_EQ(events[1], std::make_pair(KeyPress, static_cast<KeySym>(XK_q)));
  EXPECT_EQ(events[4].first, KeyPress);
  EXPECT_EQ(events[5].first, KeyRelease);
}

}  // namespace
}  // namespace ombrel::platform
