// One window's image by its ID, without raising it: its composited pixmap, then its visible
// pixels, then its rectangle of the root window. A method is passed over only when it failed by
// its own signs (a refused read, an image of the wrong size), never for what the window shows:
// a window of one colour is a true image of that window. A window that is not shown (minimised,
// or unmapped) is not read at all, and never stood in for by its rectangle of the screen.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/errors/error.h"
#include "engine/interfaces/vision.h"
#include "engine/vision/image.h"
#include "engine/vision/image_ops.h"
#include "platform/capture/capture_backend.h"

namespace ombrel::vision {

// "window is minimised or hidden", compared by identity: the window is not on screen, so
// neither its pixels nor its rectangle of the screen show it.
const base::Error& ErrWindowNotShown();
// "window is covered by another window", compared by identity; also ErrWindowNotShown: read where
// it shows on the screen (a server without compositing), another window lies over its part.
const base::Error& ErrWindowCovered();
// "window has not drawn itself yet", compared by identity; also ErrWindowNotShown: the window
// is shown but has not drawn itself since, so what lies at its place is still another's.
const base::Error& ErrWindowNotDrawn();

// The part of a width x height window image a caller wants; none: the whole image.
using WindowPartFunc = std::function<std::optional<Bounds>(int64_t width, int64_t height)>;

class WindowCapturer {
 public:
  explicit WindowCapturer(std::shared_ptr<platform::capture::WindowCaptureBackend> backend);
  // Bounds from (0, 0).
  base::Result<Image> CaptureWindowHWND(uint64_t window);
  // The same capture, delivering only `part` of the window (from (0, 0)), so that the rest of
  // its pixels are never moved. A part outside the window gives the whole window.
  base::Result<Image> CaptureWindowPart(uint64_t window, const WindowPartFunc& part);
  // Nothing when the window is on screen now; else why not (marked ErrWindowNotShown when it is
  // minimised or unmapped; the window's own error when it cannot be told).
  base::Error CheckShown(uint64_t window);
  // No caller reads the window any longer (its watchers stopped).
  void ReleaseWindow(uint64_t window);

 private:
  std::shared_ptr<platform::capture::WindowCaptureBackend> backend_;
};

// How long a read at the player's request (a test run, a draft) waits, all its tries together,
// for a window that has not drawn itself yet: a window asked to draw may take longer than a
// watcher's read waits, and the player asked for this one picture.
inline constexpr std::chrono::milliseconds kAskedDrawnWait{2000};
// `read()` tried again, a tenth of a second apart, while it fails as not drawn yet
// (ErrWindowNotDrawn), for up to `patience`; its last answer. The window stays followed between
// tries only while its capture is not released.
template <typename Read>
auto ReadOnceDrawn(const Read& read, std::chrono::milliseconds patience) -> decltype(read()) {
  const auto until = std::chrono::steady_clock::now() + patience;
  auto out = read();
  while (!out && base::Is(out.error(), ErrWindowNotDrawn()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out = read();
  }
  return out;
}

// "capture provider not available", compared by identity.
const base::Error& ErrNoScreenCapture();

// What a caller takes when a window's own image failed with `window_err` (none: no window was
// read): the rectangle of the screen, read by `screen` between `guard`'s start and end (none:
// no guard), bounds at the rectangle's corner. A window that is not shown is never read from the
// screen, as what lies at its rectangle belongs to other programs: its error is returned and
// nothing is read. `still_shown` (none: no window to ask) runs once the screen is read: the window
// may have been hidden meanwhile, and what was read is then dropped for its error.
using ScreenGuard = std::function<std::function<void()>()>;
using StillShownFunc = std::function<base::Error()>;
base::Result<Image> ScreenInPlaceOfWindow(const base::Error& window_err, engine::ScreenCaptureProvider* screen,
                                          const engine::Rect& rect, const ScreenGuard& guard = nullptr,
                                          const StillShownFunc& still_shown = nullptr);

// The capture operation as callers hold it (replaceable in tests).
using CaptureWindowFunc = std::function<base::Result<Image>(uint64_t window)>;
using CheckWindowShownFunc = std::function<base::Error(uint64_t window)>;
using CaptureWindowPartFunc = std::function<base::Result<Image>(uint64_t window, const WindowPartFunc& part)>;

}  // namespace ombrel::vision
