// The vision page's region overlays (the main window laid over the capture rectangle, one
// session at a time, named by the UI) and the separate native selection.
#include "app/vision/vision_desktop_service.h"
#include "base/text/encoding.h"
#include "base/text/trim.h"
#include "engine/vision/png.h"
#include "engine/vision/window_capture.h"

namespace ombrel::app {

namespace {

// A session the UI closed while its overlay was being placed: told to the caller as it is.
const base::Error& errRegionOverlayClosed() {
  static const base::Error err = base::Error::New("desktop region overlay was closed");
  return err;
}

base::Result<std::string> encodeImageDataURL(const vision::Image* img) {
  if (!img) return base::Failf("captured image is nil");
  auto png = vision::EncodePNG(*img);
  if (!png) return base::Fail(base::Wrap(png.error(), "encode image"));
  return "data:image/png;base64," + base::Base64Encode(*png);
}

}  // namespace

std::shared_ptr<regionOverlayWindow> VisionDesktopService::getRegionOverlayWindow() {
  std::lock_guard lk(regionOverlayControllerMu_);
  if (!regionOverlayWindow_ && deps_.newOverlayWindow) regionOverlayWindow_ = deps_.newOverlayWindow();
  return regionOverlayWindow_;
}

base::Result<std::string> VisionDesktopService::prepare(const std::string& session_id, const engine::Rect& rect,
                                                        bool still) {
  if (session_id.empty()) return base::Failf("desktop region overlay session ID is required");
  if (rect.Width <= 0 || rect.Height <= 0) return base::Failf("capture region must have positive width and height");
  auto window = getRegionOverlayWindow();
  if (!window) return base::Failf("desktop region overlay is unavailable");
  const base::Context ctx = base::Context::Background();
  // The game window's own picture is taken before the overlay covers it.
  std::optional<base::Result<vision::Image>> game;
  uint64_t hwnd = 0;
  if (still) game = captureHWNDImageForRegion(rect, &hwnd);
  {
    std::lock_guard lk(regionOverlaySessionMu_);
    if (!regionOverlaySessionID_.empty()) return base::Failf("desktop region overlay is already open");
    if (base::Error err = window->Begin(ctx)) {
      return base::Fail(base::Wrap(err, still ? "prepare desktop region overlay" : "prepare live desktop region overlay"));
    }
    regionOverlaySessionID_ = session_id;
  }
  auto failed = [&](base::Error err) -> base::Result<std::string> {
    if (base::Error r = restoreRegionOverlaySession(session_id)) {
      err = base::Join(err, base::Wrap(r, still ? "restore Ombrel window after overlay failure"
                                                : "restore Ombrel window after live overlay failure"));
    }
    return base::Fail(err);
  };
  std::string url;
  if (still) {
    std::optional<vision::Image> picture;
    if (game && *game) {
      picture = std::move(**game);
    } else {
      if (!deps_.captureProvider) return failed(base::Error::New("screen capture not available"));
      auto shot = screenInPlaceOfGame(rect, game, hwnd);
      if (!shot) return failed(base::Wrap(shot.error(), "capture region"));
      picture = std::move(*shot);
    }
    auto encoded = encodeImageDataURL(&*picture);
    if (!encoded) return failed(encoded.error());
    url = std::move(*encoded);
  }
  base::Error err;
  {
    std::lock_guard lk(regionOverlaySessionMu_);
    if (regionOverlaySessionID_ != session_id) {
      err = errRegionOverlayClosed();
    } else if (base::Error p = window->Position(ctx, rect)) {
      err = base::Wrap(p, still ? "position desktop region overlay" : "position live desktop region overlay");
    }
  }
  if (err) {
    if (base::Is(err, errRegionOverlayClosed())) return base::Fail(err);
    return failed(err);
  }
  return url;
}

base::Result<std::string> VisionDesktopService::PrepareRegionOverlay(const std::string& session_id,
                                                                     const engine::Rect& rect) {
  return prepare(session_id, rect, true);
}

base::Error VisionDesktopService::PrepareLiveRegionOverlay(const std::string& session_id, const engine::Rect& rect) {
  auto r = prepare(session_id, rect, false);
  return r ? base::Error() : r.error();
}

base::Error VisionDesktopService::ShowRegionOverlay(const std::string& session_id) {
  if (session_id.empty()) return base::Error::New("desktop region overlay session ID is required");
  auto window = getRegionOverlayWindow();
  if (!window) return base::Error::New("desktop region overlay is unavailable");
  const base::Context ctx = base::Context::Background();
  std::lock_guard lk(regionOverlaySessionMu_);
  if (regionOverlaySessionID_ != session_id) return base::Error::New("desktop region overlay session is no longer active");
  if (base::Error err = window->Show(ctx)) {
    base::Error restore = window->Restore(ctx);
    regionOverlaySessionID_.clear();
    return base::Join(base::Wrap(err, "show desktop region overlay"),
                      base::Wrap(restore, "restore Ombrel window after overlay failure"));
  }
  return {};
}

base::Error VisionDesktopService::RestoreRegionOverlay(const std::string& session_id) {
  if (session_id.empty()) return {};
  return base::Wrap(restoreRegionOverlaySession(session_id), "restore Ombrel window");
}

base::Error VisionDesktopService::restoreRegionOverlaySession(const std::string& session_id) {
  std::shared_ptr<regionOverlayWindow> window;
  {
    std::lock_guard lk(regionOverlayControllerMu_);
    window = regionOverlayWindow_;
  }
  if (!window) return {};
  std::lock_guard lk(regionOverlaySessionMu_);
  if (regionOverlaySessionID_ != session_id) return {};
  base::Error err = window->Restore(base::Context::Background());
  regionOverlaySessionID_.clear();
  return err;
}

bool VisionDesktopService::SupportsSeparateDesktopRegionOverlay() { return deps_.selector != nullptr; }

base::Result<desktopRegionSelectionResult> VisionDesktopService::SelectDesktopRegion(
    const base::Context& ctx, desktopRegionSelectionRequest req) {
  if (!deps_.selector) return base::Failf("separate desktop region overlay is unavailable");
  req.RequestID = base::TrimmedUnicode(req.RequestID);
  return deps_.selector->Select(ctx, req);
}

bool VisionDesktopService::ConfirmDesktopRegionSelection(const std::string& request_id) {
  return deps_.selector && deps_.selector->Confirm(base::TrimmedUnicode(request_id));
}

void VisionDesktopService::SetDesktopRegionSelectionInstruction(const std::string& request_id,
                                                                const std::string& text) {
  if (deps_.selector) deps_.selector->SetInstruction(base::TrimmedUnicode(request_id), base::TrimmedUnicode(text));
}

base::Error VisionDesktopService::CancelDesktopRegionSelection(const std::string& request_id) {
  if (!deps_.selector) return {};
  return deps_.selector->Cancel(base::TrimmedUnicode(request_id));
}

}  // namespace ombrel::app
