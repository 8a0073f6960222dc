#include "app/vision/focus_capture.h"

#include <cmath>

#include "app/profiles/profile.h"

namespace ombrel::app {

namespace {

constexpr const char* kPromptReadyInstruction = "Press PTT to send";

int64_t roundAway(double v) { return static_cast<int64_t>(std::round(v)); }

}  // namespace

std::pair<vision::Point, vision::Point> mapScreenSelectionToImage(const engine::Rect& s, const engine::Rect& b,
                                                                  const vision::Image& img) {
  auto mapX = [&](int64_t x) {
    return img.X + roundAway(static_cast<double>(x - b.X) / static_cast<double>(b.Width) * static_cast<double>(img.Width));
  };
  auto mapY = [&](int64_t y) {
    return img.Y + roundAway(static_cast<double>(y - b.Y) / static_cast<double>(b.Height) * static_cast<double>(img.Height));
  };
  const int64_t x0 = mapX(s.X), y0 = mapY(s.Y), x1 = mapX(s.X + s.Width), y1 = mapY(s.Y + s.Height);
  return {{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}};
}

base::Result<vision::FocusContextCapture> captureFocusContextFromTargets(
    const engine::Rect& s, const std::vector<captureWindowTarget>& targets, const vision::CaptureWindowFunc& capture,
    const Profile& profile) {
  if (s.Width < 1 || s.Height < 1) return base::Failf("focus selection must have positive dimensions");
  if (!capture) return base::Failf("game-window capture is unavailable");
  const captureWindowTarget* best = nullptr;
  for (const captureWindowTarget& t : targets) {
    const engine::Rect& b = t.Bounds;
    if (t.HWND == 0 || b.Width <= 0 || b.Height <= 0) continue;
    if (s.X < b.X || s.Y < b.Y || s.X + s.Width > b.X + b.Width || s.Y + s.Height > b.Y + b.Height) continue;
    if (!captureWindowTargetMatchesProfile(t, profile)) continue;
    if (!best || b.Width * b.Height < best->Bounds.Width * best->Bounds.Height) best = &t;
  }
  if (!best) return base::Failf("selected area is not inside a linked active-profile game window");
  auto img = capture(best->HWND);
  if (!img) return base::Fail(base::Wrap(img.error(), "capture linked game window"));
  if (img->Width <= 0 || img->Height <= 0) return base::Failf("linked game-window capture returned no image");
  auto [min, max] = mapScreenSelectionToImage(s, best->Bounds, *img);
  if (max.X <= min.X || max.Y <= min.Y || min.X < img->X || min.Y < img->Y || max.X > img->X + img->Width ||
      max.Y > img->Y + img->Height) {
    return base::Failf("selected area could not be mapped into the game-window image");
  }
  return vision::FocusContextCapture{std::move(*img), min, max};
}

base::Result<vision::RegionSelection> webRegionOverlay::SelectRegion(const engine::Rect& display) {
  return open(display, "button", false);
}

base::Result<vision::RegionSelection> webRegionOverlay::SelectRegionWithPrompt(const engine::Rect& display,
                                                                               bool ready) {
  return open(display, "ptt", ready);
}

base::Result<vision::RegionSelection> webRegionOverlay::open(const engine::Rect& display,
                                                             const std::string& confirmation, bool ready) {
  if (!nativeSelector_) return base::Failf("focus capture overlay is unavailable");
  if (display.Width <= 0 || display.Height <= 0) return base::Failf("focus capture display bounds are unavailable");
  std::string id;
  {
    std::lock_guard lk(mu_);
    if (!nativeSelectorRequest_.empty()) return base::Failf("focus capture overlay is already open");
    id = "focus-capture-native-" + std::to_string(++nextID_);
    nativeSelectorRequest_ = id;
  }
  struct Clear {
    webRegionOverlay* o;
    std::string id;
    ~Clear() {
      std::lock_guard lk(o->mu_);
      if (o->nativeSelectorRequest_ == id) o->nativeSelectorRequest_.clear();
    }
  } clear{this, id};
  desktopRegionSelectionRequest req;
  req.RequestID = id;
  req.CaptureBounds = display;
  req.MaxPixelCount = kDesktopRegionDefaultPixelBudget;
  req.SelectionMode = "area";
  req.ConfirmationMode = confirmation;
  req.ConfirmationInstruction = ready ? kPromptReadyInstruction : kDesktopRegionDefaultInstruction;
  auto r = nativeSelector_->Select(base::Context::Background(), req);
  if (!r) return base::Fail(r.error());
  if (!r->Confirmed) return vision::RegionSelection{};
  return vision::RegionSelection{
      true, {r->Rect.X + display.X, r->Rect.Y + display.Y, r->Rect.Width, r->Rect.Height}};
}

std::string webRegionOverlay::openRequest() {
  std::lock_guard lk(mu_);
  return nativeSelectorRequest_;
}

bool webRegionOverlay::SelectionActive() {
  if (!nativeSelector_) return false;
  const std::string id = openRequest();
  return !id.empty() && nativeSelector_->Active(id);
}

bool webRegionOverlay::ConfirmSelection() {
  if (!nativeSelector_) return false;
  const std::string id = openRequest();
  return !id.empty() && nativeSelector_->Confirm(id);
}

void webRegionOverlay::SetPromptReady(bool ready) {
  if (!nativeSelector_) return;
  const std::string id = openRequest();
  if (!id.empty()) nativeSelector_->SetInstruction(id, ready ? kPromptReadyInstruction : kDesktopRegionDefaultInstruction);
}

base::Error webRegionOverlay::Cancel() {
  if (!nativeSelector_) return {};
  const std::string id = openRequest();
  if (id.empty()) return {};
  return nativeSelector_->Cancel(id);
}

}  // namespace ombrel::app
