#include "engine/vision/screen_capture.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/text/ascii.h"
#include "base/errors/error_mark.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/vision/image_ops.h"

namespace ombrel::vision {

namespace cap = platform::capture;
using cap::DuplicationCode;
using cap::HasDuplicationCode;

namespace {

constexpr int kAcquireTimeoutMs = 999;
constexpr int kDuplicateAttempts = 3;
constexpr int kDuplicateRetryMs = 100;

Image FromRaster(cap::Raster r, int64_t x, int64_t y) {
  Image img;
  img.Width = r.width;
  img.Height = r.height;
  img.Pixels = std::move(r.pixels);
  img.X = x;
  img.Y = y;
  return img;
}

engine::Rect RectOf(const cap::CaptureBounds& b) {
  return {std::min(b.x0, b.x1), std::min(b.y0, b.y1), std::abs(b.x1 - b.x0), std::abs(b.y1 - b.y0)};
}

std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string userFriendlyDuplicateOutputError(bool rdp, unsigned i, const base::Error& err) {
  if (rdp) return "screen capture unavailable in remote session";
  if (HasDuplicationCode(err, DuplicationCode::kAccessDenied)) {
    return "screen capture unavailable because the display server cannot share screen memory with this program";
  }
  if (shouldRetryDuplicateOutput(err)) {
    return fmt::format("screen capture unavailable for display {} in this desktop session", i);
  }
  return fmt::format("screen capture unavailable for display {}", i);
}

}  // namespace

const base::Error& ErrFallbackAdmitted() {
  static const base::Error err = base::Error::New("a plain grab may stand in");
  return err;
}

namespace {
// The provider's own failures that a plain grab may stand in for.
base::Error Admitting(base::Error err) { return base::Mark(std::move(err), ErrFallbackAdmitted()); }
template <typename... Args>
std::unexpected<base::Error> FailAdmitting(fmt::format_string<Args...> f, Args&&... args) {
  return base::Fail(Admitting(base::Error::Format(f, std::forward<Args>(args)...)));
}
}  // namespace

const base::Error& ErrNoNewFrame() {
  static const base::Error err = base::Error::New("no image yet");
  return err;
}

base::Error validateRect(const engine::Rect& r) {
  if (r.Width <= 0 || r.Height <= 0) return base::Error::Format("invalid rect size: {}x{}", r.Width, r.Height);
  int64_t edge = 0;
  if (__builtin_add_overflow(r.X, r.Width, &edge) || __builtin_add_overflow(r.Y, r.Height, &edge)) {
    return base::Error::Format("invalid rect: {},{} {}x{} is out of range", r.X, r.Y, r.Width, r.Height);
  }
  return {};
}

namespace {
// A region either provider can give whole: a valid rectangle whose image fits the capture limit.
base::Error validateCaptureRegion(const engine::Rect& r) {
  if (base::Error err = validateRect(r)) return err;
  if (r.Width > kMaxCapturePixels / r.Height) {
    return base::Error::Format("region of {}x{} is too large to capture (at most {} pixels)", r.Width, r.Height,
                               kMaxCapturePixels);
  }
  return {};
}

// The smallest rectangle holding every display: no region is read, nor its image allocated,
// beyond it.
Bounds DisplayExtent(const std::vector<engine::Rect>& displays) {
  Bounds out;
  bool first = true;
  for (const engine::Rect& d : displays) {
    const Bounds b = BoundsOf(d);
    if (b.Empty()) continue;
    out = first ? b : Bounds{std::min(out.x0, b.x0), std::min(out.y0, b.y0), std::max(out.x1, b.x1), std::max(out.y1, b.y1)};
    first = false;
  }
  return out;
}
}  // namespace

bool isDXGIDeviceLost(const base::Error& err) {
  return HasDuplicationCode(err, DuplicationCode::kDeviceRemoved) ||
         HasDuplicationCode(err, DuplicationCode::kDeviceHung) ||
         HasDuplicationCode(err, DuplicationCode::kDeviceReset) ||
         HasDuplicationCode(err, DuplicationCode::kAccessLost);
}

bool shouldRetryDuplicateOutput(const base::Error& err) {
  if (!err) return false;
  return HasDuplicationCode(err, DuplicationCode::kInvalidCall) || HasDuplicationCode(err, DuplicationCode::kAccessLost) ||
         HasDuplicationCode(err, DuplicationCode::kInvalidArg);
}

// By kind, never by text: a raw failure of the duplication layer, and the provider's own errors
// marked as admitting it (a remote session's refusal is not).
bool canUseFallbackCapture(const base::Error& err) {
  if (!err) return false;
  if (shouldRetryDuplicateOutput(err) || base::As<cap::DuplicationError>(err)) return true;
  return base::Is(err, ErrFallbackAdmitted());
}

CaptureSession DefaultCaptureSession(cap::GrabBackend* grab) {
  CaptureSession s;
  s.name = [] { return EnvOr("SESSIONNAME"); };
  s.remote = [grab] {
    const std::string name = base::ToUpperASCII(EnvOr("SESSIONNAME"));
    return name.rfind("RDP-", 0) == 0 || (grab && grab->RemoteSession());
  };
  s.wsl = [] { return !EnvOr("WSL_DISTRO_NAME").empty() || !EnvOr("WSL_INTEROP").empty(); };
  return s;
}

std::string captureSessionSummary(const CaptureSession& s) {
  std::string name = s.name ? s.name() : "";
  return fmt::format("os=linux session={} remote={} wsl={}", base::Quote(name.empty() ? "<unset>" : name),
                     s.remote && s.remote(), s.wsl && s.wsl());
}

base::Result<Image> GrabPrimaryDisplay(cap::GrabBackend& grab) {
  auto [w, h] = grab.PrimarySize();
  if (w <= 0 || h <= 0) return base::Failf("primary display size unknown");
  auto r = TRY(grab.Grab(0, 0, w, h));
  if (r.width <= 0 || r.height <= 0) return base::Failf("grab returned no image");
  return FromRaster(std::move(r), 0, 0);
}

base::Result<std::vector<engine::Rect>> GrabDisplayBounds(cap::GrabBackend& grab) {
  std::vector<engine::Rect> out;
  for (const cap::CaptureBounds& m : grab.Monitors()) {
    if (m.Width() > 0 && m.Height() > 0) out.push_back(RectOf(m));
  }
  if (!out.empty()) return out;
  auto [w, h] = grab.PrimarySize();
  if (w <= 0 || h <= 0) return base::Failf("interactive screen capture found no displays");
  return std::vector<engine::Rect>{{0, 0, w, h}};
}

base::Result<Image> cropFallbackRegion(const Image* img, const engine::Rect& r) {
  if (!img) return base::Failf("fallback capture returned no image");
  Bounds c = Intersect(BoundsOf(*img), BoundsOf(r));
  if (c.Empty()) return base::Failf("region does not intersect fallback capture");
  return CropImage(*img, c, false);
}

// --- the duplicating provider ---

DXGIScreenCaptureProvider::DXGIScreenCaptureProvider(std::unique_ptr<cap::DuplicationBackend> dup,
                                                     std::unique_ptr<cap::GrabBackend> grab,
                                                     std::function<void(int)> sleep,
                                                     std::optional<CaptureSession> session)
    : backend_(std::move(dup)), grab_(std::move(grab)), sleep_(std::move(sleep)),
      session_(session ? *session : DefaultCaptureSession(grab_.get())) {
  if (!sleep_) sleep_ = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

DXGIScreenCaptureProvider::~DXGIScreenCaptureProvider() {
  std::lock_guard lk(mu_);
  releaseLocked();
}

bool DXGIScreenCaptureProvider::isRDPEnvironment() { return session_.remote && session_.remote(); }

void DXGIScreenCaptureProvider::logCaptureDiagnostic(const std::string& msg) {
  base::Log("vision dxgi: " + msg);
}

std::string DXGIScreenCaptureProvider::UnavailableReason() {
  std::lock_guard lk(mu_);
  return dxgiUnavailable_ ? dxgiError_.Message() : "";
}

void DXGIScreenCaptureProvider::markDXGIUnavailableLocked(base::Error err) {
  if (dxgiUnavailable_) return;
  dxgiUnavailable_ = true;
  dxgiError_ = err;
  logCaptureDiagnostic(fmt::format("desktop duplication disabled; using fallback capture path ({})", err.Message()));
}

void DXGIScreenCaptureProvider::releaseLocked() {
  dups_.clear();
  bounds_.clear();
  scratch_.clear();
  hasFrame_.clear();
  device_.reset();
}

base::Result<std::unique_ptr<cap::OutputDuplicator>> DXGIScreenCaptureProvider::retryDuplicateOutput(unsigned i) {
  base::Error last;
  for (int n = 1; n <= kDuplicateAttempts; ++n) {
    auto dup = device_->DuplicateOutput(i);
    if (dup) return dup;
    last = dup.error();
    if (HasDuplicationCode(last, DuplicationCode::kNotFound)) return base::Fail(last);
    logCaptureDiagnostic(fmt::format("duplicate output {} attempt {}/{} failed: {} ({})", i, n,
                                     kDuplicateAttempts, last.Message(), captureSessionSummary(session_)));
    if (!shouldRetryDuplicateOutput(last) || n == kDuplicateAttempts) break;
    sleep_(kDuplicateRetryMs);
  }
  const bool remote = isRDPEnvironment();
  base::Error friendly = base::Error::New(userFriendlyDuplicateOutputError(remote, i, last));
  if (!remote) friendly = Admitting(friendly);
  logCaptureDiagnostic(fmt::format("duplicate output {} unavailable: raw={} friendly={} ({})", i, last.Message(),
                                   friendly.Message(), captureSessionSummary(session_)));
  return base::Fail(friendly);
}

base::Error DXGIScreenCaptureProvider::ensureInitializedLocked() {
  if (dxgiUnavailable_) {
    return dxgiError_ ? dxgiError_ : Admitting(base::Error::New("screen capture unavailable in this desktop session"));
  }
  if (device_) return {};
  auto device = backend_->CreateDevice();
  if (!device) {
    logCaptureDiagnostic(fmt::format("open the display for duplication failed: {} ({})", device.error().Message(),
                                     captureSessionSummary(session_)));
    return Admitting(base::Wrap(device.error(), "screen capture: open the display"));
  }
  device_ = std::move(*device);
  base::Error last;
  for (unsigned i = 0;; ++i) {
    auto dup = retryDuplicateOutput(i);
    if (!dup) {
      if (HasDuplicationCode(dup.error(), DuplicationCode::kNotFound)) break;
      last = dup.error();
      continue;
    }
    (*dup)->SetPointerDrawing(false, false);
    auto b = (*dup)->Bounds();
    if (!b) {
      dup->reset();
      releaseLocked();
      return Admitting(base::Wrapf(b.error(), "screen capture: read the bounds of display {}", i));
    }
    const engine::Rect r = RectOf(*b);
    dups_[i] = std::move(*dup);
    bounds_[i] = r;
    scratch_[i] = NewImage(BoundsOf(r));
    hasFrame_[i] = false;
  }
  if (!dups_.empty()) {
    dxgiUnavailable_ = false;
    dxgiError_ = {};
    return {};
  }
  releaseLocked();
  logCaptureDiagnostic(fmt::format("no duplicatable outputs found ({}), last error: {}",
                                   captureSessionSummary(session_), last ? last.Message() : "<nil>"));
  if (last) {
    if (canUseFallbackCapture(last)) markDXGIUnavailableLocked(last);
    return last;
  }
  if (isRDPEnvironment()) {
    base::Error err = base::Error::New("screen capture unavailable in remote session");
    markDXGIUnavailableLocked(err);
    return err;
  }
  base::Error err = Admitting(base::Error::New("screen capture unavailable on this system"));
  if (canUseFallbackCapture(err)) markDXGIUnavailableLocked(err);
  return err;
}

base::Error DXGIScreenCaptureProvider::reinitializeLocked() {
  releaseLocked();
  return ensureInitializedLocked();
}

std::vector<unsigned> DXGIScreenCaptureProvider::outputsLocked() {
  std::vector<unsigned> out;
  for (auto& [k, v] : bounds_) out.push_back(k);
  return out;  // a std::map keeps its keys in ascending order
}

base::Result<unsigned> DXGIScreenCaptureProvider::primaryOutputLocked() {
  for (auto& [k, r] : bounds_) {
    if (r.X <= 0 && 0 < r.X + r.Width && r.Y <= 0 && 0 < r.Y + r.Height) return k;
  }
  if (!bounds_.empty()) return bounds_.begin()->first;
  return FailAdmitting("screen capture: no displays");
}

base::Result<const Image*> DXGIScreenCaptureProvider::captureOutputScratchLocked(unsigned i) {
  if (!dups_.count(i)) return FailAdmitting("screen capture: display {} not initialized", i);
  auto fit = [&] {
    const Bounds want = BoundsOf(bounds_[i]);
    if (!scratch_.count(i) || !(BoundsOf(scratch_[i]) == want)) scratch_[i] = NewImage(want);
  };
  fit();
  base::Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Image& sc = scratch_[i];
    cap::Raster raster{sc.Width, sc.Height, std::move(sc.Pixels)};
    // An output without a frame yet takes the desktop as it is: on a static desktop no new
    // frame would ever come, and the capture would fail until something moved. One with a
    // frame only looks whether the desktop changed: an unchanged one answers at once with the
    // last frame, rather than every caller queueing on the lock behind a wait for a change.
    base::Error err = dups_[i]->AcquireNextFrame(hasFrame_[i] ? 0 : kAcquireTimeoutMs, !hasFrame_[i], raster);
    sc.Pixels = std::move(raster.pixels);
    if (sc.Pixels.size() != static_cast<size_t>(sc.Width * sc.Height * 4)) {
      sc.Pixels.assign(static_cast<size_t>(sc.Width * sc.Height * 4), 0);
    }
    if (!err) {
      hasFrame_[i] = true;
      return &sc;
    }
    if (HasDuplicationCode(err, DuplicationCode::kWaitTimeout)) {
      if (hasFrame_[i]) return &sc;
      last = ErrNoNewFrame();
      continue;
    }
    const std::string summary = captureSessionSummary(session_);
    if (isDXGIDeviceLost(err)) {
      logCaptureDiagnostic(fmt::format("output {} device lost during capture: {} ({})", i, err.Message(), summary));
      if (base::Error re = reinitializeLocked()) {
        logCaptureDiagnostic(fmt::format("output {} reinit after device loss failed: {} ({})", i, re.Message(), summary));
        return base::Fail(Admitting(base::Wrap(re, "screen capture: reopen after losing the display")));
      }
      if (!dups_.count(i)) return FailAdmitting("screen capture: display {} not available after reopening", i);
      scratch_[i] = NewImage(BoundsOf(bounds_[i]));
      hasFrame_[i] = false;
      last = err;
      continue;
    }
    if (HasDuplicationCode(err, DuplicationCode::kAccessDenied)) {
      logCaptureDiagnostic(fmt::format("output {} access denied during capture: {} ({})", i, err.Message(), summary));
      if (isRDPEnvironment()) return base::Failf("screen capture unavailable in remote session");
      return FailAdmitting("screen capture unavailable because the display server refused to share the screen");
    }
    if (HasDuplicationCode(err, DuplicationCode::kInvalidCall)) {
      logCaptureDiagnostic(fmt::format("output {} invalid call during capture: {} ({})", i, err.Message(), summary));
      return base::Failf("screen capture is temporarily unavailable; try again");
    }
    logCaptureDiagnostic(fmt::format("output {} capture failed: {} ({})", i, err.Message(), summary));
    return base::Failf("screen capture failed for display {}", i);
  }
  return base::Fail(last);
}

base::Result<Image> DXGIScreenCaptureProvider::fallbackCaptureFullScreenImage(const base::Error& err) {
  if (!canUseFallbackCapture(err)) return base::Fail(err);
  if (!grab_) return base::Failf("gdi fallback failed: no grab back-end");
  auto img = GrabPrimaryDisplay(*grab_);
  if (!img) return base::Fail(base::Wrap(img.error(), "gdi fallback failed"));
  if (img->Width <= 0) return base::Failf("gdi fallback returned no image");
  return img;
}

base::Result<Image> DXGIScreenCaptureProvider::CaptureFullScreenImage() {
  std::lock_guard lk(mu_);
  if (base::Error err = ensureInitializedLocked()) {
    auto fb = fallbackCaptureFullScreenImage(err);
    if (fb) return fb;
    return base::Fail(err);
  }
  const unsigned primary = TRY(primaryOutputLocked());
  auto sc = captureOutputScratchLocked(primary);
  if (!sc) {
    auto fb = fallbackCaptureFullScreenImage(sc.error());
    if (fb) return fb;
    return base::Fail(sc.error());
  }
  return **sc;
}

base::Result<Image> DXGIScreenCaptureProvider::CaptureRegionImage(const engine::Rect& r) {
  if (base::Error err = validateCaptureRegion(r)) return base::Fail(err);
  std::lock_guard lk(mu_);
  auto fallback = [&](const base::Error& err) -> base::Result<Image> {
    auto fb = fallbackCaptureFullScreenImage(err);
    if (!fb) return base::Fail(err);
    return cropFallbackRegion(&*fb, r);
  };
  if (base::Error err = ensureInitializedLocked()) return fallback(err);
  // Within one output (the usual case) the region is a plain crop of its frame.
  for (unsigned i : outputsLocked()) {
    const Bounds ob = BoundsOf(bounds_[i]);
    if (!(Intersect(ob, BoundsOf(r)) == BoundsOf(r))) continue;
    auto sc = captureOutputScratchLocked(i);
    if (!sc) return fallback(sc.error());
    return CropImage(**sc, BoundsOf(r), false);
  }
  std::vector<engine::Rect> displays;
  for (unsigned i : outputsLocked()) displays.push_back(bounds_[i]);
  const Bounds within = Intersect(BoundsOf(r), DisplayExtent(displays));
  if (within.Empty()) return base::Failf("screen capture: region does not intersect any display");
  // The whole region: what no display covers stays transparent black.
  Image result = NewImage(BoundsOf(r));
  bool any = false;
  for (unsigned i : outputsLocked()) {
    if (!bounds_.count(i)) continue;  // gone after a re-initialisation
    const Bounds ob = BoundsOf(bounds_[i]);
    const Bounds inter = Intersect(ob, within);
    if (inter.Empty()) continue;
    any = true;
    auto sc = captureOutputScratchLocked(i);
    if (!sc) return fallback(sc.error());
    CopyArea(result, **sc, inter);
  }
  if (!any) return base::Failf("screen capture: region does not intersect any display");
  return result;
}

base::Result<std::vector<engine::Rect>> DXGIScreenCaptureProvider::GetDisplayBounds() {
  std::lock_guard lk(mu_);
  if (base::Error err = ensureInitializedLocked()) {
    if (canUseFallbackCapture(err) && grab_) {
      auto b = GrabDisplayBounds(*grab_);
      if (b) return b;
    }
    return base::Fail(err);
  }
  std::vector<engine::Rect> out;
  for (unsigned i : outputsLocked()) out.push_back(bounds_[i]);
  return out;
}

// --- the interactive provider ---

interactiveScreenCaptureProvider::interactiveScreenCaptureProvider(std::shared_ptr<cap::GrabBackend> grab)
    : grab_(std::move(grab)) {}

base::Result<Image> interactiveScreenCaptureProvider::CaptureRegionImage(const engine::Rect& r) {
  if (base::Error err = validateCaptureRegion(r)) return base::Fail(err);
  auto displays = GrabDisplayBounds(*grab_);
  if (!displays) return base::Fail(base::Wrap(displays.error(), "interactive screen capture"));
  const Bounds b = Intersect(BoundsOf(r), DisplayExtent(*displays));
  if (b.Empty()) return base::Failf("interactive screen capture: region does not intersect any display");
  auto raster = grab_->Grab(b.x0, b.y0, b.Width(), b.Height());
  if (!raster) return base::Fail(base::Wrap(raster.error(), "interactive screen capture"));
  if (raster->width != b.Width() || raster->height != b.Height()) {
    return base::Failf("interactive screen capture returned no image");
  }
  const Image grabbed = FromRaster(std::move(*raster), b.x0, b.y0);
  if (b == BoundsOf(r)) return grabbed;
  // The whole region, as the duplicating provider gives it: only what the displays show is
  // copied, the rest stays transparent black.
  Image result = NewImage(BoundsOf(r));
  for (const engine::Rect& d : *displays) {
    const Bounds part = Intersect(BoundsOf(d), b);
    if (!part.Empty()) CopyArea(result, grabbed, part);
  }
  return result;
}

base::Result<Image> interactiveScreenCaptureProvider::CaptureFullScreenImage() {
  auto img = GrabPrimaryDisplay(*grab_);
  if (!img) return base::Fail(base::Wrap(img.error(), "interactive screen capture"));
  return img;
}

base::Result<std::vector<engine::Rect>> interactiveScreenCaptureProvider::GetDisplayBounds() {
  return GrabDisplayBounds(*grab_);
}

namespace {
base::Result<engine::Image> Plain(base::Result<Image> img) {
  if (!img) return base::Fail(img.error());
  return ToEngine(std::move(*img));
}
}  // namespace

base::Result<engine::Image> DXGIScreenCaptureProvider::CaptureFullScreen() { return Plain(CaptureFullScreenImage()); }
base::Result<engine::Image> DXGIScreenCaptureProvider::CaptureRegion(const engine::Rect& r) {
  return Plain(CaptureRegionImage(r));
}
base::Result<engine::Image> interactiveScreenCaptureProvider::CaptureFullScreen() {
  return Plain(CaptureFullScreenImage());
}
base::Result<engine::Image> interactiveScreenCaptureProvider::CaptureRegion(const engine::Rect& r) {
  return Plain(CaptureRegionImage(r));
}

base::Result<std::unique_ptr<DXGIScreenCaptureProvider>> NewX11ScreenCaptureProvider() {
  auto dup = TRY(cap::OpenX11Duplication());
  auto grab = TRY(cap::OpenX11Grab());
  return std::make_unique<DXGIScreenCaptureProvider>(std::move(dup), std::move(grab));
}

}  // namespace ombrel::vision
