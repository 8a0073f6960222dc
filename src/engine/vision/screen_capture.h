// The two screen-capture providers: the duplicating one (a frame source per output, kept
// between calls, with retries, re-initialisation and a fallback to plain grabs) and the
// interactive one (plain grabs only, no state). Both work in desktop coordinates.
//
// CaptureRegion means one thing in both: the whole region, whatever part of it the displays
// show. The image has the region's size and, from CaptureRegionImage, the region's bounds; what
// lies outside every display is transparent black. A region that no display touches, one of no
// size, and one too large to hold in memory are refused. (The duplicating provider's plain-grab
// fallback covers the primary display only, and gives that part of the region.)
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "engine/interfaces/vision.h"
#include "engine/vision/image.h"
#include "platform/capture/capture_backend.h"

namespace ombrel::vision {

// The no-new-frame error ("no image yet"), compared by identity.
const base::Error& ErrNoNewFrame();
// The mark of the provider's own errors that a plain grab may stand in for.
const base::Error& ErrFallbackAdmitted();

base::Error validateRect(const engine::Rect& r);
bool isDXGIDeviceLost(const base::Error& err);
bool shouldRetryDuplicateOutput(const base::Error& err);
bool canUseFallbackCapture(const base::Error& err);

// The environment facts that shape the failure texts; read from the process by default.
struct CaptureSession {
  std::function<bool()> remote;      // a remote desktop session
  std::function<bool()> wsl;         // running under WSL
  std::function<std::string()> name; // the session's name
};
CaptureSession DefaultCaptureSession(platform::capture::GrabBackend* grab);
std::string captureSessionSummary(const CaptureSession& s);

class DXGIScreenCaptureProvider final : public engine::ScreenCaptureProvider {
 public:
  // The back-ends stay owned by the provider; `sleep` waits between duplication attempts.
  DXGIScreenCaptureProvider(std::unique_ptr<platform::capture::DuplicationBackend> dup,
                            std::unique_ptr<platform::capture::GrabBackend> grab,
                            std::function<void(int ms)> sleep = nullptr,
                            std::optional<CaptureSession> session = std::nullopt);
  ~DXGIScreenCaptureProvider() override;

  base::Result<engine::Image> CaptureFullScreen() override;
  base::Result<engine::Image> CaptureRegion(const engine::Rect& region) override;
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override;
  // The same captures with their bounds.
  base::Result<Image> CaptureFullScreenImage();
  base::Result<Image> CaptureRegionImage(const engine::Rect& region);

  // The reason stored when duplication was given up for good (empty while it is in use).
  std::string UnavailableReason();

 private:
  struct Output;
  base::Error ensureInitializedLocked();
  base::Result<std::unique_ptr<platform::capture::OutputDuplicator>> retryDuplicateOutput(unsigned i);
  void releaseLocked();
  base::Error reinitializeLocked();
  base::Result<unsigned> primaryOutputLocked();
  std::vector<unsigned> outputsLocked();
  base::Result<const Image*> captureOutputScratchLocked(unsigned i);
  void markDXGIUnavailableLocked(base::Error err);
  base::Result<Image> fallbackCaptureFullScreenImage(const base::Error& err);
  bool isRDPEnvironment();
  void logCaptureDiagnostic(const std::string& msg);

  std::mutex mu_;
  bool dxgiUnavailable_ = false;
  base::Error dxgiError_;
  std::unique_ptr<platform::capture::DuplicationBackend> backend_;
  std::unique_ptr<platform::capture::GrabBackend> grab_;
  std::function<void(int)> sleep_;
  CaptureSession session_;
  std::unique_ptr<platform::capture::DuplicationDevice> device_;
  std::map<unsigned, std::unique_ptr<platform::capture::OutputDuplicator>> dups_;
  std::map<unsigned, engine::Rect> bounds_;
  std::map<unsigned, Image> scratch_;
  std::map<unsigned, bool> hasFrame_;
};

class interactiveScreenCaptureProvider final : public engine::ScreenCaptureProvider {
 public:
  explicit interactiveScreenCaptureProvider(std::shared_ptr<platform::capture::GrabBackend> grab);
  base::Result<engine::Image> CaptureFullScreen() override;
  base::Result<engine::Image> CaptureRegion(const engine::Rect& region) override;
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override;
  base::Result<Image> CaptureFullScreenImage();
  base::Result<Image> CaptureRegionImage(const engine::Rect& region);

 private:
  std::shared_ptr<platform::capture::GrabBackend> grab_;
};

// The grab of the primary display from the desktop origin, bounds from (0, 0).
base::Result<Image> GrabPrimaryDisplay(platform::capture::GrabBackend& grab);
// The display rectangles by plain enumeration (the primary display's size at the origin when
// none is listed).
base::Result<std::vector<engine::Rect>> GrabDisplayBounds(platform::capture::GrabBackend& grab);
base::Result<Image> cropFallbackRegion(const Image* img, const engine::Rect& r);

// The duplicating provider on the X display in $DISPLAY.
base::Result<std::unique_ptr<DXGIScreenCaptureProvider>> NewX11ScreenCaptureProvider();

}  // namespace ombrel::vision
