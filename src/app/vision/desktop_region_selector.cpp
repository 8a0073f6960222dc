#include "app/vision/desktop_region_selector.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text/trim.h"

namespace ombrel::app {

base::Result<desktopRegionSelectionRequest> normaliseDesktopRegionSelectionRequest(
    const desktopRegionSelectionRequest& req) {
  desktopRegionSelectionRequest out = req;
  out.RequestID = std::string(base::TrimUnicodeSpace(req.RequestID));
  if (out.RequestID.empty()) return base::Failf("desktop region selector request ID is required");
  if (req.CaptureBounds.Width <= 0 || req.CaptureBounds.Height <= 0) {
    return base::Failf("desktop region selector bounds are unavailable");
  }
  if (out.SelectionMode != "pixel") out.SelectionMode = "area";
  if (out.ConfirmationMode != "ptt") out.ConfirmationMode = "button";
  out.ConfirmationInstruction = std::string(base::TrimUnicodeSpace(req.ConfirmationInstruction));
  if (out.ConfirmationInstruction.empty() && out.ConfirmationMode == "ptt") {
    out.ConfirmationInstruction = kDesktopRegionDefaultInstruction;
  }
  out.InitialSelection = clampDesktopRegionInitialSelection(req.InitialSelection, req.CaptureBounds.Width,
                                                            req.CaptureBounds.Height, out.SelectionMode);
  if (out.MaxPixelCount <= 0) out.MaxPixelCount = kDesktopRegionDefaultPixelBudget;
  return out;
}

std::optional<engine::Rect> clampDesktopRegionInitialSelection(const std::optional<engine::Rect>& sel,
                                                               int64_t width, int64_t height,
                                                               const std::string& selection_mode) {
  if (!sel || width < 1 || height < 1) return std::nullopt;
  engine::Rect r;
  r.X = std::clamp<int64_t>(sel->X, 0, width - 1);
  r.Y = std::clamp<int64_t>(sel->Y, 0, height - 1);
  if (selection_mode == "pixel") {
    r.Width = r.Height = 1;
    return r;
  }
  r.Width = sel->Width <= 0 ? 1 : std::min(sel->Width, width - r.X);
  r.Height = sel->Height <= 0 ? 1 : std::min(sel->Height, height - r.Y);
  return r;
}

namespace {

int32_t toInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

desktopRegionBox box(int64_t l, int64_t t, int64_t r, int64_t b) {
  return {toInt32(l), toInt32(t), toInt32(r), toInt32(b)};
}

}  // namespace

desktopRegionControls desktopRegionControlsFor(int64_t width, int64_t height, const std::string& confirmation_mode) {
  const bool ptt = confirmation_mode == "ptt";
  const int64_t instruction = std::clamp<int64_t>(width - 260, 260, 560);
  const int64_t content = ptt ? instruction + 184 : 282;
  const int64_t panel_w = std::min(content + 28, width - 24);
  const int64_t left = std::max<int64_t>((width - panel_w) / 2, 12);
  const int64_t top = std::max<int64_t>(height - 96, 12);
  desktopRegionControls c;
  c.panel = box(left, top, left + panel_w, top + 64);
  c.reset = box(left + 14, top + 14, left + 86, top + 50);
  c.cancel = box(left + 98, top + 14, left + 186, top + 50);
  if (ptt) {
    c.instruction = box(left + 198, top + 14, left + panel_w - 14, top + 50);
  } else {
    c.confirm = box(left + 198, top + 14, left + 296, top + 50);
  }
  return c;
}

bool desktopRegionPointInRect(int64_t x, int64_t y, const desktopRegionBox& r) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

std::string desktopRegionOversizedLabel(const engine::Rect& sel, int64_t budget) {
  return fmt::format("TOO LARGE ({}k / {}k px)", sel.Width * sel.Height / 1000, budget / 1000);
}

}  // namespace ombrel::app
