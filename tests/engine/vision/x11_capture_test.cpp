// Capture on the private test display: a window of known colours, a region of the screen, the
// fallback from an injected duplication failure to the real root grab.
#include <gtest/gtest.h>
#include <csignal>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/png.h"
#include "engine/vision/screen_capture.h"
#include "engine/vision/window_capture.h"
#include "platform/desktop/x11_windows.h"
#include "engine/vision/x11_test_window.h"
#include "platform/capture/fake_capture.h"
#include "platform/x11/x11_errors.h"
#include "testing/ombrel_dev.h"

#include <X11/extensions/Xcomposite.h>

namespace ombrel::vision {
namespace {

namespace cap = platform::capture;

#define REQUIRE_TEST_DISPLAY() \
  if (!testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)"

bool Is(const Image& img, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t* p = PixelAt(img, x, y);
  return p[0] == r && p[1] == g && p[2] == b;
}

// How many pixels of the image are darker than `level` in every channel.
int64_t DarkPixels(const Image& img, uint8_t level) {
  int64_t n = 0;
  for (size_t i = 0; i + 3 < img.Pixels.size(); i += 4) {
    n += img.Pixels[i] < level && img.Pixels[i + 1] < level && img.Pixels[i + 2] < level;
  }
  return n;
}

// A 160 x 100 window at (x, y) without a background, as a game's: the server paints nothing of
// it, it draws itself (red, with the GC) and hears of its exposures. Mapped.
std::pair<Window, GC> SelfDrawnWindow(Display* d, int x, int y) {
  XSetWindowAttributes a{};
  a.background_pixmap = None;
  a.event_mask = ExposureMask;
  Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, 160, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixmap | CWEventMask, &a);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetForeground(d, gc, 0xff0000);
  XMapWindow(d, w);
  return {w, gc};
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
  // A window of one colour is an image of that window, not a failed capture.
  auto green = capturer.CaptureWindowHWND(flat.id());
  ASSERT_TRUE(green) << green.error().Message();
  EXPECT_EQ(green->Width, 100);
  EXPECT_TRUE(Is(*green, 0, 0, 0, 255, 0));
  EXPECT_TRUE(Is(*green, 99, 99, 0, 255, 0));
  // An unmapped window is not read at all.
  EXPECT_EQ(capturer.CaptureWindowHWND(hidden.id()).error().Message(),
            "window " + std::to_string(hidden.id()) + " is minimised or hidden");
  EXPECT_EQ(capturer.CaptureWindowHWND(0).error().Message(), "invalid window handle");
  EXPECT_EQ(capturer.CaptureWindowHWND(12345678).error().Message(), "window 12345678 not found");
  // Covered by another window, it still gives its own pixels.
  testing::ChildTestWindow cover("cover", 20, 40, 120, 60, 0x00ff00, 0x00ff00);
  auto covered = capturer.CaptureWindowHWND(two.id());
  ASSERT_TRUE(covered);
  EXPECT_TRUE(Is(*covered, 10, 10, 255, 0, 0));
}

// A window iconified as a window manager leaves it (unmapped, WM_STATE Iconic, marked hidden),
// with another program's window at its rectangle: it is still listed as a minimised window of
// the desktop, and neither its capture nor the developer tool's reads anything of that rectangle.
TEST(X11WindowCapture, AnIconifiedWindowIsNotRead) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow game("iconified game", 60, 70, 200, 100, 0xff0000, 0x0000ff);
  ASSERT_NE(game.id(), 0u);
  Display* d = testing::OpenTestDisplay();
  ASSERT_NE(d, nullptr);
  XUnmapWindow(d, game.id());
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  unsigned long iconic[2] = {IconicState, 0};
  XChangeProperty(d, game.id(), wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(iconic), 2);
  Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  XChangeProperty(d, game.id(), XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hidden), 1);
  XSync(d, False);
  testing::ChildTestWindow decoy("decoy", 60, 70, 200, 100, 0x00ff00, 0x00ff00);

  auto windows = platform::DesktopWindows::Open();
  ASSERT_TRUE(windows);
  auto list = (*windows)->List();
  ASSERT_TRUE(list);
  bool listed = false;
  for (const auto& w : *list) {
    if (w.id != game.id()) continue;
    listed = true;
    EXPECT_TRUE(w.minimised);
    EXPECT_TRUE(w.visible);
  }
  EXPECT_TRUE(listed);
  auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
  auto geo = backend->Geometry(game.id());
  ASSERT_TRUE(geo);
  EXPECT_TRUE(geo->minimised);
  WindowCapturer capturer(backend);
  auto img = capturer.CaptureWindowHWND(game.id());
  ASSERT_FALSE(img);
  EXPECT_TRUE(base::Is(img.error(), ErrWindowNotShown()));
  const std::string out = ::testing::TempDir() + "/vision-iconified.png";
  auto run = testing::RunOmbrelDev({"vision", "capture", "window", std::to_string(game.id()), "--out", out});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is minimised or hidden"), std::string::npos) << run.err;
  XCloseDisplay(d);
}

// The root window's pixels stand for a window only where nothing lies over it: a window covered
// by another (later, so stacked above) is refused by that method, never given the other's pixels.
TEST(X11WindowCapture, TheRootCropOfACoveredWindowIsRefused) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow game("game", 400, 300, 120, 80, 0xff0000, 0x0000ff);
  ASSERT_NE(game.id(), 0u);
  auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
  const cap::CaptureBounds all{0, 0, 120, 80};
  auto open = backend->ReadPart(cap::WindowMethod::kRootCrop, game.id(), 120, 80, all);
  ASSERT_TRUE(open) << open.error().Message();
  testing::ChildTestWindow cover("cover", 450, 320, 200, 100, 0x00ff00, 0x00ff00);
  ASSERT_NE(cover.id(), 0u);
  auto covered = backend->ReadPart(cap::WindowMethod::kRootCrop, game.id(), 120, 80, all);
  ASSERT_FALSE(covered);
  EXPECT_TRUE(base::Is(covered.error(), cap::ErrWindowNotViewable())) << covered.error().Message();
  EXPECT_TRUE(base::Is(covered.error(), cap::ErrWindowCovered())) << "said as covered";
  // The part of the window that nothing covers is still read.
  auto left = backend->ReadPart(cap::WindowMethod::kRootCrop, game.id(), 120, 80, {0, 0, 40, 80});
  EXPECT_TRUE(left) << left.error().Message();
}

// A window without a background, shown again under another program's window: the server fills
// its new pixmap from the screen, which shows the other window. It is read only where it drew
// since, whichever way it is read.
TEST(X11WindowCapture, AWindowShownAgainIsReadOnlyWhereItDrewSince) {
  REQUIRE_TEST_DISPLAY();
  Display* d = testing::OpenTestDisplay();
  ASSERT_NE(d, nullptr);
  XSetWindowAttributes none{};
  none.background_pixmap = None;
  Window game = XCreateWindow(d, DefaultRootWindow(d), 500, 420, 160, 100, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixmap, &none);
  GC gc = XCreateGC(d, game, 0, nullptr);
  XSetForeground(d, gc, 0xff0000);
  auto draw = [&](int x, int w) {
    XFillRectangle(d, game, gc, x, 0, static_cast<unsigned>(w), 100);
    XSync(d, False);
  };
  XMapWindow(d, game);
  XSync(d, False);
  draw(0, 160);
  testing::ChildTestWindow decoy("decoy", 500, 420, 160, 100, 0x00ff00, 0x00ff00);  // above the game
  ASSERT_NE(decoy.id(), 0u);
  auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
  WindowCapturer capturer(backend);
  auto show_again = [&] {
    XUnmapWindow(d, game);
    XMapWindow(d, game);
    XSync(d, False);
  };
  // Redirected by its first read, it has a new pixmap too.
  auto first = capturer.CaptureWindowHWND(game);
  ASSERT_FALSE(first) << "read green at (10, 10): " << Is(*first, 10, 10, 0, 255, 0);
  EXPECT_TRUE(base::Is(first.error(), ErrWindowNotShown())) << first.error().Message();
  draw(0, 160);
  auto drawn = capturer.CaptureWindowHWND(game);
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_TRUE(Is(*drawn, 10, 10, 255, 0, 0));

  for (cap::WindowMethod m :
       {cap::WindowMethod::kCompositePixmap, cap::WindowMethod::kWindowImage, cap::WindowMethod::kRootCrop}) {
    SCOPED_TRACE(static_cast<int>(m));
    show_again();
    auto again = backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100});
    ASSERT_FALSE(again) << "read what lay at its place";
    EXPECT_TRUE(base::Is(again.error(), cap::ErrWindowNotViewable())) << again.error().Message();
    // Drawn on its left half: that half is its own, the rest not yet.
    draw(0, 80);
    EXPECT_TRUE(backend->ReadPart(m, game, 160, 100, {0, 0, 80, 100}) || m == cap::WindowMethod::kRootCrop);
    EXPECT_FALSE(backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100}));
    draw(80, 80);
  }
  auto whole = capturer.CaptureWindowHWND(game);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_TRUE(Is(*whole, 150, 90, 255, 0, 0));
  XFreeGC(d, gc);
  XDestroyWindow(d, game);
  XCloseDisplay(d);
}

// Under a compositing manager a window's pixmap is filled at its map from the manager's picture
// of the screen (here: the other window's green, as the manager paints the root): a window
// that has not drawn yet is not read as that, and is once it draws.
TEST(X11WindowCapture, UnderACompositingManagerAWindowIsReadOnlyOnceItDraws) {
  REQUIRE_TEST_DISPLAY();
  Display* d = testing::OpenTestDisplay();
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  XCompositeRedirectSubwindows(d, root, CompositeRedirectManual);  // as the manager does
  XGCValues v{};
  v.subwindow_mode = IncludeInferiors;
  v.foreground = 0x00ff00;
  GC paint = XCreateGC(d, root, GCSubwindowMode | GCForeground, &v);
  XFillRectangle(d, root, paint, 540, 460, 160, 100);  // the manager's picture of the other window
  auto [game, gc] = SelfDrawnWindow(d, 540, 460);
  XSync(d, False);
  auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
  auto first = backend->ReadPart(cap::WindowMethod::kCompositePixmap, game, 160, 100, {0, 0, 160, 100});
  ASSERT_FALSE(first) << "read " << int(first->pixels[(50 * 160 + 80) * 4 + 1]) << " green at (80, 50)";
  EXPECT_TRUE(base::Is(first.error(), cap::ErrWindowNotDrawn())) << first.error().Message();
  XFillRectangle(d, game, gc, 0, 0, 160, 100);
  XSync(d, False);
  auto drawn = backend->ReadPart(cap::WindowMethod::kCompositePixmap, game, 160, 100, {0, 0, 160, 100});
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(drawn->pixels[(50 * 160 + 80) * 4], 255);
  backend->Release(game);
  XCompositeUnredirectSubwindows(d, root, CompositeRedirectManual);
  XFreeGC(d, paint);
  XFreeGC(d, gc);
  XDestroyWindow(d, game);
  XCloseDisplay(d);
}

// Whether some client keeps the window redirected off screen: only then has it a pixmap to name.
bool Redirected(Display* d, Window w) {
  platform::XErrorTrap trap(d);
  Pixmap p = XCompositeNameWindowPixmap(d, w);
  XSync(d, False);
  const bool named = !trap.Check();
  if (named) XFreePixmap(d, p);
  return named;
}

// A window asked to draw by a read that it did not answer in time, released by its reader and
// drawing late: a read soon after (the player's second try) finds what it drew, as the capture
// still follows it; one that let it go at once starts afresh, asks again and finds nothing drawn.
// The window is let go once the time has passed.
TEST(X11WindowCapture, AReleasedWindowIsFollowedAWhileSoALateDrawingCounts) {
  REQUIRE_TEST_DISPLAY();
  Display* d = testing::OpenTestDisplay();
  ASSERT_NE(d, nullptr);
  testing::ChildTestWindow decoy("decoy", 560, 480, 160, 100, 0x00ff00, 0x00ff00);
  ASSERT_NE(decoy.id(), 0u);
  for (const auto after : {std::chrono::milliseconds(400), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(after.count());
    auto [game, gc] = SelfDrawnWindow(d, 560, 480);  // over the decoy, drawing nothing yet
    XSync(d, False);
    auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture(after));
    auto first = backend->ReadPart(cap::WindowMethod::kCompositePixmap, game, 160, 100, {0, 0, 160, 100});
    ASSERT_FALSE(first) << "read " << int(first->pixels[(50 * 160 + 80) * 4 + 1]) << " green at (80, 50)";
    backend->Release(game);
    XFillRectangle(d, game, gc, 0, 0, 160, 100);  // its late answer to the exposure
    XSync(d, False);
    auto second = backend->ReadPart(cap::WindowMethod::kCompositePixmap, game, 160, 100, {0, 0, 160, 100});
    if (after.count() > 0) {
      ASSERT_TRUE(second) << second.error().Message();
      EXPECT_EQ(second->pixels[(50 * 160 + 80) * 4], 255);
      backend->Release(game);
      EXPECT_TRUE(Redirected(d, game)) << "let go before its time";
      std::this_thread::sleep_for(after * 3);
      EXPECT_FALSE(Redirected(d, game)) << "still redirected after its time";
    } else {
      ASSERT_FALSE(second) << "read " << int(second->pixels[(50 * 160 + 80) * 4 + 1]) << " green at (80, 50)";
      EXPECT_TRUE(base::Is(second.error(), cap::ErrWindowNotDrawn())) << second.error().Message();
      backend->Release(game);
    }
    XFreeGC(d, gc);
    XDestroyWindow(d, game);
  }
  XCloseDisplay(d);
}

// A child's window at (x, y) without a background; `draws`: red, once mapped. Its ID, written
// to `ready_fd` once it is up; the child stays until killed.
pid_t ChildSelfDrawnWindow(int x, int y, bool draws, int ready_fd, bool redraws = false) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(1);
  auto [w, gc] = SelfDrawnWindow(d, x, y);
  XEvent ev;
  do XNextEvent(d, &ev);
  while (ev.type != Expose);
  if (draws) XFillRectangle(d, w, gc, 0, 0, 160, 100);
  XSync(d, False);
  const unsigned long id = w;
  if (write(ready_fd, &id, sizeof id) != sizeof id) _exit(1);
  while (redraws) {  // drawn again whenever exposed, as X clients do
    XNextEvent(d, &ev);
    if (ev.type == Expose) XFillRectangle(d, w, gc, 0, 0, 160, 100);
    XSync(d, False);
  }
  for (;;) pause();
}

// A game that ends while its window is watched, and another client starts: the server gives its
// window the ID the old one had. The new window, drawing nothing over another program's window,
// is new to the capture (not redirected, not drawn), so that window is not read as it; one that
// draws itself whenever exposed is not read either while a read of the game tries again (a
// second long) for it to draw.
TEST(X11WindowCapture, AWindowThatTakesTheIDOfOneGoneIsNotReadAsIt) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow decoy("decoy", 580, 520, 160, 100, 0x00ff00, 0x00ff00);
  ASSERT_NE(decoy.id(), 0u);
  auto start = [](bool draws, bool redraws, unsigned long& id) {
    int ready[2];
    if (pipe(ready) != 0) return pid_t{-1};
    const pid_t pid = ChildSelfDrawnWindow(580, 520, draws, ready[1], redraws);
    if (read(ready[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = 0;
    close(ready[0]);
    close(ready[1]);
    return pid;
  };
  for (const bool redraws : {false, true}) {
    SCOPED_TRACE(redraws ? "the new window draws itself when exposed" : "the new window draws nothing");
    auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture(std::chrono::seconds(5)));
    unsigned long first = 0, second = 0;
    const pid_t old_game = start(true, false, first);
    ASSERT_NE(first, 0u);
    auto read_first = backend->ReadPart(cap::WindowMethod::kCompositePixmap, first, 160, 100, {0, 0, 160, 100});
    static_cast<void>(read_first);  // asked to draw; what it answers does not matter here
    // Not released: a watcher still watches it, or its release waits a while.
    kill(old_game, SIGKILL);
    waitpid(old_game, nullptr, 0);
    const pid_t new_game = start(redraws, redraws, second);
    std::vector<base::Result<cap::Raster>> reads;
    for (int i = 0; i < 10; ++i) {
      reads.push_back(backend->ReadPart(cap::WindowMethod::kCompositePixmap, second, 160, 100, {0, 0, 160, 100}));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(new_game, SIGKILL);
    waitpid(new_game, nullptr, 0);
    if (second != first) GTEST_SKIP() << "the server gave the new window another ID";
    for (size_t i = 0; i < reads.size(); ++i) {
      const auto& r = reads[i];
      ASSERT_FALSE(r) << "read " << i << ": " << int(r->pixels[(50 * 160 + 80) * 4]) << " red, "
                      << int(r->pixels[(50 * 160 + 80) * 4 + 1]) << " green at (80, 50)";
      EXPECT_TRUE(base::Is(r.error(), cap::ErrWindowNotDrawn())) << r.error().Message();
    }
  }
}

// A followed game window (a watcher's, or one a read at the player's request keeps following)
// hidden and shown again over another program's window (green): its new pixmap holds what lay
// at its place, the server's copy, which is not the game drawing. Not read until it draws.
TEST(X11WindowCapture, AWindowShownAgainIsNotReadUntilItDrawsAgain) {
  REQUIRE_TEST_DISPLAY();
  testing::ChildTestWindow decoy("decoy", 560, 480, 160, 100, 0x00ff00, 0x00ff00);
  ASSERT_NE(decoy.id(), 0u);
  Display* d = testing::OpenTestDisplay();
  ASSERT_NE(d, nullptr);
  auto [game, gc] = SelfDrawnWindow(d, 560, 480);
  XSync(d, False);
  auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture(std::chrono::seconds(5)));
  auto read = [&] { return backend->ReadPart(cap::WindowMethod::kCompositePixmap, game, 160, 100, {0, 0, 160, 100}); };
  static_cast<void>(read());  // first sight: asks it to draw
  XFillRectangle(d, game, gc, 0, 0, 160, 100);
  XSync(d, False);
  auto drawn = read();
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(drawn->pixels[(50 * 160 + 80) * 4], 255);
  backend->Release(game);  // still followed a while
  XUnmapWindow(d, game);
  XSync(d, False);
  EXPECT_FALSE(read()) << "read while unmapped";
  XMapWindow(d, game);
  XSync(d, False);
  for (int i = 0; i < 5; ++i) {
    auto again = read();
    ASSERT_FALSE(again) << "try " << i << ": read " << int(again->pixels[(50 * 160 + 80) * 4]) << " red, "
                        << int(again->pixels[(50 * 160 + 80) * 4 + 1]) << " green at (80, 50)";
    EXPECT_TRUE(base::Is(again.error(), cap::ErrWindowNotDrawn())) << again.error().Message();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XFillRectangle(d, game, gc, 0, 0, 160, 100);
  XSync(d, False);
  auto redrawn = read();
  ASSERT_TRUE(redrawn) << redrawn.error().Message();
  EXPECT_EQ(redrawn->pixels[(50 * 160 + 80) * 4], 255);
  XFreeGC(d, gc);
  XDestroyWindow(d, game);
  XCloseDisplay(d);
}

// Read where it shows on the screen (no compositing), a window that another window covered and
// left shows that one's pixels (green) at its place until it draws there again: not read so.
TEST(X11WindowCapture, AWindowAnotherLeftIsNotReadUntilItDrawsAgain) {
  REQUIRE_TEST_DISPLAY();
  Display* d = testing::OpenTestDisplay();
  ASSERT_NE(d, nullptr);
  auto [game, gc] = SelfDrawnWindow(d, 520, 440);
  XSync(d, False);
  Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 520, 440, 160, 100, 0, 0, 0x00ff00);
  XSetWindowAttributes o{};
  o.override_redirect = True;
  XChangeWindowAttributes(d, cover, CWOverrideRedirect, &o);
  auto draw = [&, game = game, gc = gc] {
    XFillRectangle(d, game, gc, 0, 0, 160, 100);
    XSync(d, False);
  };
  for (cap::WindowMethod m : {cap::WindowMethod::kWindowImage, cap::WindowMethod::kRootCrop}) {
    SCOPED_TRACE(static_cast<int>(m));
    auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
    static_cast<void>(backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100}));  // first sight: asks it to draw
    draw();
    auto drawn = backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100});
    ASSERT_TRUE(drawn) << drawn.error().Message();
    XMapRaised(d, cover);
    XSync(d, False);
    EXPECT_FALSE(backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100})) << "read the window over it";
    XUnmapWindow(d, cover);
    XSync(d, False);
    auto left = backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100});
    ASSERT_FALSE(left) << "read " << int(left->pixels[(50 * 160 + 80) * 4 + 1]) << " green at (80, 50)";
    EXPECT_TRUE(base::Is(left.error(), cap::ErrWindowNotDrawn())) << left.error().Message();
    draw();
    auto again = backend->ReadPart(m, game, 160, 100, {0, 0, 160, 100});
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->pixels[(50 * 160 + 80) * 4], 255);
    backend->Release(game);
  }
  XDestroyWindow(d, cover);
  XFreeGC(d, gc);
  XDestroyWindow(d, game);
  XCloseDisplay(d);
}

// The same while another client unmaps and maps the window as fast as it can, and the window
// draws itself (red) whenever it is exposed: no read, nor a read released and made again, gives
// the other window's pixels (green): what the window drew after the read does not vouch for it.
TEST(X11WindowCapture, AWindowShownAndHiddenAgainAndAgainIsReadOnlyAsItself) {
  REQUIRE_TEST_DISPLAY();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t painter = fork();
  if (painter == 0) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) _exit(1);
    auto [w, gc] = SelfDrawnWindow(d, 700, 100);
    XFillRectangle(d, w, gc, 0, 0, 160, 100);
    XSync(d, False);
    const unsigned long id = w;
    if (write(ready[1], &id, sizeof id) != sizeof id) _exit(1);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == Expose) XFillRectangle(d, w, gc, 0, 0, 160, 100);
      XFlush(d);
    }
  }
  unsigned long id = 0;
  ASSERT_EQ(read(ready[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  testing::ChildTestWindow decoy("decoy", 700, 100, 160, 100, 0x00ff00, 0x00ff00);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    // Through the program's handler: Xlib's open puts its default handler in when it finds none,
    // and done on this thread while the capture installs the program's, it could undo that one,
    // so that the capture's first refused request ends the test.
    Display* d = testing::OpenTestDisplay();
    while (d && !stop) {
      XUnmapWindow(d, id);
      XMapWindow(d, id);
      XSync(d, False);
    }
    if (d) XCloseDisplay(d);
  });
  auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
  int read_ok = 0, other = 0;
  for (int i = 0; i < 400; ++i) {
    WindowCapturer capturer(backend);
    auto img = capturer.CaptureWindowHWND(id);
    if (img) {
      ++read_ok;
      if (!Is(*img, 80, 50, 255, 0, 0) && other++ == 0) {
        const uint8_t* p = PixelAt(*img, 80, 50);
        ADD_FAILURE() << "read " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
      }
    }
    if (i % 2) capturer.ReleaseWindow(id);
  }
  stop = true;
  toggler.join();
  // Left alone, it is read again as itself. (While it is shown anew each moment, each read may
  // find what the server filled its new pixmap with: none need succeed.)
  WindowCapturer capturer(backend);
  base::Result<Image> after = base::Failf("unread");
  for (int i = 0; i < 20 && !after; ++i) {
    after = capturer.CaptureWindowHWND(id);
    if (!after) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(painter, SIGKILL);
  waitpid(painter, nullptr, 0);
  EXPECT_EQ(other, 0) << "of " << read_ok << " reads";
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_TRUE(Is(*after, 80, 50, 255, 0, 0));
}

// A window without a background mapped over another program's window while it drew nothing
// (a game still loading): the screen at its place shows the other window. Its first read asks
// it to draw (it is exposed) and takes only what it drew; a window that still draws nothing is
// refused as not drawn yet, not as hidden.
TEST(X11WindowCapture, AWindowThatHasNotDrawnYetIsAskedToAndReadOnlyOnceItHas) {
  REQUIRE_TEST_DISPLAY();
  // A child's window at (600, 500) that ignores the exposure of its map; `draws`: it draws
  // itself red at every later one.
  auto start = [](bool draws, int ready_fd) -> pid_t {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    Display* d = XOpenDisplay(nullptr);
    if (!d) _exit(1);
    auto [w, gc] = SelfDrawnWindow(d, 600, 500);
    XEvent ev;
    do XNextEvent(d, &ev);
    while (ev.type != Expose);  // loading: the map's exposure passes undrawn
    const unsigned long id = w;
    if (write(ready_fd, &id, sizeof id) != sizeof id) _exit(1);
    for (;;) {
      XNextEvent(d, &ev);
      if (ev.type == Expose && draws) XFillRectangle(d, w, gc, 0, 0, 160, 100);
      XFlush(d);
    }
  };
  // First read through the window's pixmap, or (as on a server without compositing) where it
  // shows on the screen.
  const std::optional<cap::WindowMethod> firsts[] = {std::nullopt, cap::WindowMethod::kWindowImage,
                                                     cap::WindowMethod::kRootCrop};
  for (const bool draws : {true, false})
  for (const std::optional<cap::WindowMethod>& first : firsts) {
    SCOPED_TRACE(draws ? "draws when exposed" : "draws nothing");
    SCOPED_TRACE(first ? static_cast<int>(*first) : -1);
    testing::ChildTestWindow decoy("decoy", 600, 500, 160, 100, 0x00ff00, 0x00ff00);
    ASSERT_NE(decoy.id(), 0u);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t game = start(draws, ready[1]);
    unsigned long id = 0;
    ASSERT_EQ(read(ready[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
    close(ready[0]);
    close(ready[1]);
    auto backend = std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture());
    WindowCapturer capturer(backend);
    base::Result<Image> img = base::Failf("unread");
    if (first) {
      auto r = backend->ReadPart(*first, id, 160, 100, {0, 0, 160, 100});
      if (r) {
        img = Image{r->width, r->height, std::move(r->pixels), 0, 0};
      } else {
        img = base::Fail(r.error());
      }
    } else {
      img = capturer.CaptureWindowHWND(id);
    }
    capturer.ReleaseWindow(id);
    kill(game, SIGKILL);  // before any assertion: a failed one leaves no window behind
    waitpid(game, nullptr, 0);
    if (draws) {
      ASSERT_TRUE(img) << img.error().Message();
      EXPECT_TRUE(Is(*img, 80, 50, 255, 0, 0));
    } else {
      ASSERT_FALSE(img) << "read " << int(PixelAt(*img, 80, 50)[1]) << " green at (80, 50)";
      EXPECT_TRUE(base::Is(img.error(), first ? cap::ErrWindowNotDrawn() : ErrWindowNotDrawn())) << img.error().Message();
      EXPECT_TRUE(base::Is(img.error(), first ? cap::ErrWindowNotViewable() : ErrWindowNotShown())) << img.error().Message();
      EXPECT_NE(img.error().Message().find("has not drawn itself"), std::string::npos) << img.error().Message();
    }
  }
}

// A window with a little dark text on a light face (most of its samples alike).
TEST(X11WindowCapture, AMessageWindowWithText) {
  REQUIRE_TEST_DISPLAY();
  testing::XMessageWindow msg("ombrel-capture-test", "LOW FUEL WARNING 42", 500, 400);
  ASSERT_NE(msg.id(), 0u) << "xmessage did not show its window";
  WindowCapturer capturer(std::shared_ptr<cap::WindowCaptureBackend>(*cap::OpenX11WindowCapture()));
  auto img = capturer.CaptureWindowHWND(msg.id());
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_GT(img->Width, 50);
  const int64_t dark = DarkPixels(*img, 64);
  EXPECT_GT(dark, 20);                          // the text
  EXPECT_LT(dark, img->Width * img->Height / 2);  // on a light face
}

// Parts of a window: only the part is delivered, and a part of a flat window is as good as any.
TEST(X11WindowCapture, PartsOfAWindow) {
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
  auto flatPart = capturer.CaptureWindowPart(flat.id(), [](int64_t, int64_t) { return Bounds{0, 0, 10, 10}; });
  ASSERT_TRUE(flatPart) << flatPart.error().Message();
  EXPECT_EQ(flatPart->Width, 10);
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
            "screen capture unavailable because the display server cannot share screen memory with this program");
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
  // A one-colour window and a message window: each a PNG of the window itself.
  testing::ChildTestWindow flat("dev flat", 300, 50, 120, 80, 0x336699, 0x336699);
  testing::XMessageWindow msg("ombrel-dev-capture", "LOW FUEL WARNING 42", 500, 300);
  ASSERT_NE(msg.id(), 0u);
  for (unsigned long id : {flat.id(), msg.id()}) {
    auto run = testing::RunOmbrelDev({"vision", "capture", "window", std::to_string(id), "--out", out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto shot = DecodePNG(*base::ReadUserFile(out, 1 << 24));
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->Width, 40);
    if (id == flat.id()) {
      EXPECT_TRUE(Is(*shot, 60, 40, 0x33, 0x66, 0x99));
    }
  }
  struct Refused {
    std::vector<std::string> args;
    std::string text;
  };
  const Refused refused[] = {
      {{"region", "0,0,0,10"}, "invalid rect size: 0x10"},
      {{"region", "9223372036854775800,0,100,100"}, "is out of range"},
      {{"window", "12345678"}, "window 12345678 not found"},
      // Far larger than any capture: refused rather than allocated whole.
      {{"region", "0,0,100000,100000"}, "region of 100000x100000 is too large to capture"},
  };
  for (const Refused& r : refused) {
    auto bad = testing::RunOmbrelDev({"vision", "capture", r.args[0], r.args[1], "--out", out});
    EXPECT_EQ(bad.exit_code, 1) << r.args[1];
    EXPECT_NE(bad.err.find(r.text), std::string::npos) << bad.err;
  }
  // A region beyond the screen keeps its size; an unshown window is not its rectangle of the
  // screen.
  auto beyond = testing::RunOmbrelDev({"vision", "capture", "region", "-100,-100,1300,1000", "--out", out});
  ASSERT_EQ(beyond.exit_code, 0) << beyond.err;
  EXPECT_NE(beyond.lines[0].find(R"("width":1300,"height":1000)"), std::string::npos) << beyond.lines[0];
  auto wide = DecodePNG(*base::ReadUserFile(out, 1 << 24));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->Width, 1300);
  EXPECT_EQ(PixelAt(*wide, 50, 50)[3], 0);  // off the screen: transparent
  testing::ChildTestWindow hidden("dev hidden", 300, 300, 100, 100, 0xff0000, 0x0000ff, false);
  auto unshown = testing::RunOmbrelDev({"vision", "capture", "window", std::to_string(hidden.id()), "--out", out});
  EXPECT_EQ(unshown.exit_code, 1);
  EXPECT_NE(unshown.err.find("is minimised or hidden"), std::string::npos) << unshown.err;
}

}  // namespace
}  // namespace ombrel::vision
