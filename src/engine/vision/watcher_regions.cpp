#include "engine/vision/watcher_regions.h"

#include <algorithm>

#include "base/errors/error_mark.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::vision {
namespace {

bool Reported(const engine::WindowInfo& w) {
  return w.HWND != 0 || w.PID != 0 || !w.ProcessName.empty() || !w.WindowTitle.empty() || w.Width > 0;
}
bool HasHandleOrSize(const engine::WindowInfo& w) { return w.HWND != 0 || (w.Width > 0 && w.Height > 0); }
bool HasSize(const engine::WindowInfo& w) { return w.Width > 0 && w.Height > 0; }

std::string Anchor(const engine::WatcherConfig& cfg) {
  return std::string(base::TrimUnicodeSpace(cfg.WindowAnchorProcessName));
}

// Fractions of the window derived from an absolute region.
std::optional<engine::NormalizedRect> RegionFractions(const engine::WatcherConfig& cfg, const engine::WindowInfo& w) {
  if (cfg.Region.Width <= 0 || cfg.Region.Height <= 0) return std::nullopt;
  const double ww = static_cast<double>(w.Width), wh = static_cast<double>(w.Height);
  return engine::NormalizedRect{(cfg.Region.X - w.X) / ww, (cfg.Region.Y - w.Y) / wh, cfg.Region.Width / ww,
                                cfg.Region.Height / wh};
}

// The watcher's own words for a window that is not on screen, for the player to act on.
base::Error NotShown(const base::Error& err) {
  if (base::Is(err, ErrWindowNotDrawn())) {
    return base::Mark(
        base::Mark(base::WrapWithMessage(err, "the game's window has not drawn itself yet: wait until it shows the game"),
                   ErrWindowNotShown()),
        ErrWindowNotDrawn());
  }
  if (base::Is(err, ErrWindowCovered())) {
    return base::Mark(
        base::Mark(base::WrapWithMessage(err, "the game's window is covered by another window: bring it to the front "
                                              "to watch it"),
                   ErrWindowNotShown()),
        ErrWindowCovered());
  }
  return base::Mark(base::WrapWithMessage(err, "the game's window is minimised or hidden: restore it to watch it"),
                    ErrWindowNotShown());
}

}  // namespace

const base::Error& ErrWatcherTargetWindowUnavailable() {
  static const base::Error err = base::Error::New("watcher target window unavailable");
  return err;
}

std::string watcherExecutableBaseName(std::string_view s) {
  std::string t(base::TrimUnicodeSpace(s));
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  auto slash = t.find_last_of("\\/");
  if (slash != std::string::npos) t = t.substr(slash + 1);
  return base::ToLowerSimple(t);
}

bool watcherProcessNameMatches(std::string_view a, std::string_view b) {
  std::string x = watcherExecutableBaseName(a), y = watcherExecutableBaseName(b);
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  auto dx = x.rfind('.'), dy = y.rfind('.');
  if (dx != std::string::npos && dy != std::string::npos) return false;
  if (dx != std::string::npos) x = x.substr(0, dx);
  if (dy != std::string::npos) y = y.substr(0, dy);
  return !x.empty() && x == y;
}

std::optional<engine::Rect> applyWindowRelativeRegion(int64_t wx, int64_t wy, int64_t ww, int64_t wh, double rx,
                                                      double ry, double rw, double rh) {
  if (ww <= 0 || wh <= 0 || rw <= 0 || rh <= 0) return std::nullopt;
  rx = std::clamp(rx, 0.0, 1.0);
  ry = std::clamp(ry, 0.0, 1.0);
  const double rw2 = std::min(rw, 1 - rx), rh2 = std::min(rh, 1 - ry);
  if (rw2 <= 0 || rh2 <= 0) return std::nullopt;
  const int64_t ox = RoundHalfAway(rx * ww), oy = RoundHalfAway(ry * wh);
  const int64_t w = RoundHalfAway(rw2 * ww), h = RoundHalfAway(rh2 * wh);
  if (ww - ox <= 0 || wh - oy <= 0) return std::nullopt;
  return engine::Rect{wx + ox, wy + oy, std::min(ww - ox, std::max<int64_t>(1, w)),
                      std::min(wh - oy, std::max<int64_t>(1, h))};
}

std::optional<Bounds> relativeCropBounds(const Bounds& b, double x, double y, double w, double h) {
  const int64_t W = b.Width(), H = b.Height();
  if (W <= 0 || H <= 0) return std::nullopt;
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  const double w2 = w < 0 ? 0 : std::min(w, 1 - x), h2 = h < 0 ? 0 : std::min(h, 1 - y);
  const int64_t px = RoundHalfAway(x * W), py = RoundHalfAway(y * H);
  const int64_t pw = RoundHalfAway(w2 * W), ph = RoundHalfAway(h2 * H);
  if (pw <= 0 || ph <= 0) return std::nullopt;
  return Intersect({b.x0 + px, b.y0 + py, b.x0 + px + pw, b.y0 + py + ph}, b);
}

Image cropRelativeImage(const Image& img, double x, double y, double w, double h) {
  auto c = relativeCropBounds(BoundsOf(img), x, y, w, h);
  if (!c) return img;
  return CropImage(img, *c, true);
}

std::optional<Bounds> watcherWindowCropBounds(const Bounds& b, const std::optional<engine::WindowInfo>& window,
                                              const engine::WatcherConfig& cfg) {
  if (cfg.WindowRelativeRegion) {
    const auto& r = *cfg.WindowRelativeRegion;
    return relativeCropBounds(b, r.X, r.Y, r.Width, r.Height);
  }
  if (!window || !HasSize(*window)) return std::nullopt;
  if (auto f = RegionFractions(cfg, *window)) return relativeCropBounds(b, f->X, f->Y, f->Width, f->Height);
  return std::nullopt;
}

Image cropWatcherWindowImage(const Image& img, const std::optional<engine::WindowInfo>& window,
                             const engine::WatcherConfig& cfg) {
  auto c = watcherWindowCropBounds(BoundsOf(img), window, cfg);
  if (!c) return img;
  return CropImage(img, *c, true);
}

std::optional<Bounds> watcherSelectionInImage(const Bounds& b, const std::optional<engine::WindowInfo>& window,
                                              const engine::WatcherConfig& cfg) {
  if (b.Empty() || !window || !HasSize(*window)) return std::nullopt;
  std::optional<engine::NormalizedRect> r = cfg.WindowRelativeRegion;
  if (!r) r = RegionFractions(cfg, *window);
  if (!r || r->Width <= 0 || r->Height <= 0) return std::nullopt;
  const double x = std::clamp(r->X, 0.0, 1.0), y = std::clamp(r->Y, 0.0, 1.0);
  const double w = std::min(r->Width, 1 - x), h = std::min(r->Height, 1 - y);
  const double iw = static_cast<double>(b.Width()), ih = static_cast<double>(b.Height());
  int64_t l = b.x0 + RoundHalfAway(x * iw), t = b.y0 + RoundHalfAway(y * ih);
  int64_t rt = b.x0 + RoundHalfAway((x + w) * iw), bt = b.y0 + RoundHalfAway((y + h) * ih);
  Bounds sel = Intersect({std::min(l, rt), std::min(t, bt), std::max(l, rt), std::max(t, bt)}, b);
  if (sel.Empty()) return std::nullopt;
  return sel;
}

WatcherCapture::WatcherCapture(engine::ScreenCaptureProvider* provider, engine::WindowDetector* detector,
                               CaptureWindowFunc capture_window, CaptureWindowPartFunc capture_window_part,
                               CheckWindowShownFunc window_shown)
    : provider_(provider),
      detector_(detector),
      capture_window_(std::move(capture_window)),
      capture_window_part_(std::move(capture_window_part)),
      window_shown_(std::move(window_shown)) {}

void WatcherCapture::SetManualCaptureGuard(ManualCaptureGuard guard) {
  std::lock_guard lk(mu_);
  guard_ = std::move(guard);
}

bool WatcherCapture::isActiveWindow(const std::string& profile_id) {
  if (!detector_) return true;
  auto w = detector_->GetActiveWindow();
  if (!w) {
    base::Logf("watcher active-window check failed for profile {}: {}", profile_id, w.error().Message());
    return false;
  }
  return Reported(*w) && (!w->ProcessName.empty() || !w->WindowTitle.empty());
}

std::pair<bool, bool> WatcherCapture::targetWindowPresence(const engine::WatcherConfig& cfg) {
  const std::string anchor = Anchor(cfg);
  if (anchor.empty()) {
    const bool r = isActiveWindow(cfg.ProfileID);
    return {r, r};
  }
  if (!detector_) return {true, true};
  auto active = detector_->GetActiveWindow();
  if (active && Reported(*active) && watcherProcessNameMatches(active->ProcessName, anchor)) return {true, true};
  auto found = detector_->FindWindowByProcess(anchor);
  if (found && (found->HWND != 0 || HasSize(*found) || !base::TrimUnicodeSpace(found->ProcessName).empty())) {
    return {false, true};
  }
  return {false, false};
}

std::optional<engine::WindowInfo> WatcherCapture::lookupWatcherWindow(const engine::WatcherConfig& cfg) {
  const std::string anchor = Anchor(cfg);
  if (anchor.empty() || !detector_) return std::nullopt;
  auto active = detector_->GetActiveWindow();
  if (active && watcherProcessNameMatches(active->ProcessName, anchor) && HasHandleOrSize(*active)) return *active;
  auto found = detector_->FindWindowByProcess(anchor);
  if (found && HasHandleOrSize(*found)) return *found;
  return std::nullopt;
}

std::optional<engine::Rect> WatcherCapture::resolveCaptureRegionByProcess(const engine::WatcherConfig& cfg) {
  const std::string anchor = Anchor(cfg);
  if (anchor.empty()) return cfg.Region;
  if (!cfg.WindowRelativeRegion || !detector_) return std::nullopt;
  const auto& r = *cfg.WindowRelativeRegion;
  auto active = detector_->GetActiveWindow();
  if (active && watcherProcessNameMatches(active->ProcessName, anchor) && HasSize(*active)) {
    return applyWindowRelativeRegion(active->X, active->Y, active->Width, active->Height, r.X, r.Y, r.Width, r.Height);
  }
  auto found = detector_->FindWindowByProcess(anchor);
  if (found && HasSize(*found)) {
    return applyWindowRelativeRegion(found->X, found->Y, found->Width, found->Height, r.X, r.Y, r.Width, r.Height);
  }
  return std::nullopt;
}

WatcherCapture::EndGuard WatcherCapture::beginManualCaptureFallbackGuard(bool manual) {
  if (!manual) return nullptr;
  ManualCaptureGuard guard;
  {
    std::lock_guard lk(mu_);
    guard = guard_;
  }
  if (!guard) return nullptr;
  return guard();
}

StillShownFunc WatcherCapture::stillShown(const std::optional<engine::WindowInfo>& window) {
  if (!window || window->HWND == 0 || !window_shown_) return nullptr;
  return [this, hwnd = window->HWND] { return window_shown_(hwnd); };
}

base::Result<Image> WatcherCapture::captureWatcherImageWithFallbackGuard(bool manual,
                                                                         const engine::WatcherConfig& cfg) {
  auto window = lookupWatcherWindow(cfg);
  base::Error window_err;
  if (window && window->HWND != 0 && capture_window_part_) {
    auto img = capture_window_part_(window->HWND, [&](int64_t w, int64_t h) {
      return watcherWindowCropBounds({0, 0, w, h}, window, cfg);
    });
    if (img) return std::move(*img);
    window_err = img.error();
  } else if (window && window->HWND != 0 && capture_window_) {
    auto img = capture_window_(window->HWND);
    if (img) return cropWatcherWindowImage(*img, window, cfg);
    window_err = img.error();
  }
  if (base::Is(window_err, ErrWindowNotShown())) return base::Fail(NotShown(window_err));
  auto rect = resolveCaptureRegionByProcess(cfg);
  if (!rect) return base::Fail(ErrWatcherTargetWindowUnavailable());
  auto shot = ScreenInPlaceOfWindow(window_err, provider_, *rect, [&] { return beginManualCaptureFallbackGuard(manual); },
                                    stillShown(window));
  if (!shot && base::Is(shot.error(), ErrWindowNotShown())) return base::Fail(NotShown(shot.error()));
  return shot;
}

base::Result<std::pair<Image, Bounds>> WatcherCapture::captureWatcherFullWindowWithFallbackGuard(
    bool manual, const engine::WatcherConfig& cfg) {
  auto window = lookupWatcherWindow(cfg);
  if (!window || !HasSize(*window)) return base::Failf("watcher context: linked window unavailable");
  std::optional<Image> img;
  base::Error window_err;
  if (window->HWND != 0 && capture_window_) {
    auto r = capture_window_(window->HWND);
    if (r) {
      img = std::move(*r);
    } else {
      window_err = r.error();
    }
  }
  if (!img) {
    auto r = ScreenInPlaceOfWindow(window_err, provider_, {window->X, window->Y, window->Width, window->Height},
                                   [&] { return beginManualCaptureFallbackGuard(manual); }, stillShown(window));
    if (!r) {
      if (base::Is(r.error(), ErrWindowNotShown())) return base::Fail(NotShown(r.error()));
      if (base::Is(r.error(), ErrNoScreenCapture())) return base::Failf("watcher context: capture provider not available");
      return base::Fail(base::Wrap(r.error(), "watcher context: capture linked window"));
    }
    img = std::move(*r);
  }
  auto sel = watcherSelectionInImage(BoundsOf(*img), window, cfg);
  if (!sel) return base::Failf("watcher context: selection is outside the linked window");
  return std::pair<Image, Bounds>{std::move(*img), *sel};
}

base::Result<WatcherFrame> WatcherCapture::captureWatcherVisualFrameWithFallbackGuard(bool with_context, bool manual,
                                                                                      const engine::WatcherConfig& cfg) {
  if (!with_context) {
    auto img = TRY(captureWatcherImageWithFallbackGuard(manual, cfg));
    return WatcherFrame{std::move(img), std::nullopt, ""};
  }
  auto [full, sel] = TRY(captureWatcherFullWindowWithFallbackGuard(manual, cfg));
  auto crop = cropFocusSelection(&full, {sel.x0, sel.y0}, {sel.x1, sel.y1});
  if (!crop) return base::Failf("watcher context: selected area is unavailable");
  auto composite = TRY(buildFocusContextComposite(&full, {sel.x0, sel.y0}, {sel.x1, sel.y1}));
  return WatcherFrame{std::move(*crop), std::move(composite), kFocusContextCompositeKind};
}

}  // namespace ombrel::vision
