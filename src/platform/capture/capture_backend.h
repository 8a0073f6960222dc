// The platform side of screen and window capture: a frame source per display output with the
// acquire-a-new-frame contract (the duplication role), plain grabs of the desktop (the fallback
// role) and captures of one window. X11 implements all three; the fakes inject faults.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform::capture {

// Minimum corner inclusive, maximum exclusive, desktop pixels.
struct CaptureBounds {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t Width() const { return x1 - x0; }
  int64_t Height() const { return y1 - y0; }
  friend bool operator==(const CaptureBounds&, const CaptureBounds&) = default;
};

// 8-bit RGBA, rows top down, no padding.
struct Raster {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// The failure roles of a frame source. The values keep the codes the capture logic compares
// against, so that a wrapped failure can still be recognised by its role.
enum class DuplicationCode : uint32_t {
  kInvalidCall = 0x887A0001,
  kNotFound = 0x887A0002,
  kUnsupported = 0x887A0004,
  kDeviceRemoved = 0x887A0005,
  kDeviceHung = 0x887A0006,
  kDeviceReset = 0x887A0007,
  kAccessLost = 0x887A0026,
  kWaitTimeout = 0x887A0027,
  kAccessDenied = 0x887A002B,
  kInvalidArg = 0x80070057,
};

// "<step> failed: <what happened> (0x<code>)"; found again with base::As<DuplicationError>.
class DuplicationError final : public base::ErrorDetail {
 public:
  DuplicationError(std::string step, DuplicationCode code) : step_(std::move(step)), code_(code) {}
  std::string Message() const override;
  DuplicationCode code() const { return code_; }

 private:
  std::string step_;
  DuplicationCode code_;
};
base::Error DuplicationFailure(std::string step, DuplicationCode code);
// True when err is or wraps a DuplicationError with that code.
bool HasDuplicationCode(const base::Error& err, DuplicationCode code);

// One duplicated output.
class OutputDuplicator {
 public:
  virtual ~OutputDuplicator() = default;
  virtual base::Result<CaptureBounds> Bounds() = 0;
  // Captured images never show the pointer; the switches exist so the caller can say so.
  virtual void SetPointerDrawing(bool draw, bool update) = 0;
  // Copies the output's next frame into `into` (sized to the bounds by the caller). Waits up
  // to timeout_ms for the desktop to change; none gives kWaitTimeout. With `current`, the
  // image as it is now is delivered without waiting for a change.
  virtual base::Error AcquireNextFrame(int timeout_ms, bool current, Raster& into) = 0;
};

class DuplicationDevice {
 public:
  virtual ~DuplicationDevice() = default;
  // kNotFound past the last output.
  virtual base::Result<std::unique_ptr<OutputDuplicator>> DuplicateOutput(unsigned index) = 0;
};

class DuplicationBackend {
 public:
  virtual ~DuplicationBackend() = default;
  virtual base::Result<std::unique_ptr<DuplicationDevice>> CreateDevice() = 0;
};

// Plain grabs of the desktop, from the origin of the desktop.
class GrabBackend {
 public:
  virtual ~GrabBackend() = default;
  // The monitors in the system's order; empty when it cannot say.
  virtual std::vector<CaptureBounds> Monitors() = 0;
  // The primary display's size (0 x 0 when unknown).
  virtual std::pair<int64_t, int64_t> PrimarySize() = 0;
  // The rectangle (x, y, width, height) of the desktop; pixels outside the screen are black.
  virtual base::Result<Raster> Grab(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
  // A remote session (the display is not local), in which duplication is not offered.
  virtual bool RemoteSession() = 0;
};

// One top-level window, by its ID.
struct WindowGeometry {
  int64_t x = 0, y = 0, width = 0, height = 0;  // desktop pixels, frame excluded
  bool mapped = false;
  // Iconified (ICCCM) or marked hidden (EWMH) by the window manager, whether or not it keeps
  // the window mapped.
  bool minimised = false;
  // On screen as the user sees it: only then does its rectangle of the screen show it.
  bool Shown() const { return mapped && !minimised; }
};
// "the window is not on screen", compared by identity: a read found the window unmapped, or
// another window over it, so its rectangle of the screen shows other windows.
const base::Error& ErrWindowNotViewable();
// "another window lies over the window", compared by identity; also ErrWindowNotViewable: read
// where it shows on the screen (without compositing), the asked part shows that other window.
const base::Error& ErrWindowCovered();
// "the window has not drawn itself since it was shown", compared by identity; also
// ErrWindowNotViewable: what its pixels show is not its own yet.
const base::Error& ErrWindowNotDrawn();
// The three ways of reading a window, in the order they are tried.
enum class WindowMethod { kCompositePixmap, kWindowImage, kRootCrop };
// Reads a rectangle (x, y, w, h) of an image; what ReadWindowPart builds on.
using RectReader = std::function<base::Result<Raster>(int64_t x, int64_t y, int64_t w, int64_t h)>;
// `part` (clipped to width x height) through one read, which must give exactly that size.
base::Result<Raster> ReadWindowPart(const RectReader& read, int64_t width, int64_t height, const CaptureBounds& part);

class WindowCaptureBackend {
 public:
  virtual ~WindowCaptureBackend() = default;
  // "window N not found" for a window that does not exist.
  virtual base::Result<WindowGeometry> Geometry(uint64_t window) = 0;
  // The image `method` gives of a width x height window, read in part, so that a caller that
  // needs a piece of the window does not move all of its pixels. A method that cannot read the
  // window fails: its failure signs (a refused request, no reply) are the back-end's to see.
  virtual base::Result<Raster> ReadPart(WindowMethod method, uint64_t window, int64_t width, int64_t height,
                                        const CaptureBounds& part) = 0;
  // The caller no longer reads the window: whatever a read set up for it may be undone.
  virtual void Release(uint64_t window) { static_cast<void>(window); }
};

// The X11 back-ends on the display in $DISPLAY; each holds its own connection.
base::Result<std::unique_ptr<DuplicationBackend>> OpenX11Duplication();
base::Result<std::unique_ptr<GrabBackend>> OpenX11Grab();
// A released window is let go `release_after` later (0: at once), unless it is read meanwhile.
base::Result<std::unique_ptr<WindowCaptureBackend>> OpenX11WindowCapture(
    std::chrono::milliseconds release_after = std::chrono::milliseconds::zero());
// How long the shared capture keeps following a window after its last reader released it: a
// window asked to draw itself by a read at the player's request that has not drawn in time is
// found drawn by the player's next try.
inline constexpr std::chrono::milliseconds kSharedReleaseAfter{5000};
// The window capture every caller of the process shares while one holds it: a window's history
// (when it was last shown, what it drew since) is known only to the connection that follows it.
base::Result<std::shared_ptr<WindowCaptureBackend>> SharedX11WindowCapture();

}  // namespace ombrel::platform::capture
