// The native desktop region selector: a window of its own over a screen rectangle that dims
// it and lets the user draw, move and resize a rectangle (or pick one pixel), then confirm or
// cancel. One selection at a time for the process; Select blocks its caller while other
// threads ask about, confirm, re-word or cancel the open selection by its request ID (an
// empty ID addresses whatever selection is open). Rectangles are relative to the capture
// bounds' top-left corner.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/geometry.h"

namespace ombrel::app {

inline constexpr int64_t kDesktopRegionDefaultPixelBudget = 2000000;
inline constexpr const char* kDesktopRegionDefaultInstruction =
    "Hold PTT and tell Ombrel what to analyse. Release to send";

struct desktopRegionSelectionRequest {
  std::string RequestID;
  engine::Rect CaptureBounds;
  std::optional<engine::Rect> InitialSelection;
  int64_t MaxPixelCount = 0;
  std::string SelectionMode;     // "area" or "pixel"
  std::string ConfirmationMode;  // "button" or "ptt"
  std::string ConfirmationInstruction;
};

struct desktopRegionSelectionResult {
  bool Confirmed = false;
  engine::Rect Rect;  // all zero when not confirmed
};

class desktopRegionSelector {
 public:
  virtual ~desktopRegionSelector() = default;
  virtual bool Active(const std::string& request_id) = 0;
  virtual base::Error Cancel(const std::string& request_id) = 0;
  virtual bool Confirm(const std::string& request_id) = 0;
  // Blocks until the selection ends. It also ends, not confirmed and with ctx's error, when
  // ctx is done, and with "desktop region selection timed out" after the selector's limit.
  virtual base::Result<desktopRegionSelectionResult> Select(const base::Context& ctx,
                                                            const desktopRegionSelectionRequest& req) = 0;
  virtual void SetInstruction(const std::string& request_id, const std::string& instruction) = 0;
  // Cancels the open selection and refuses new ones: the program is quitting.
  virtual void Shutdown() = 0;
};

base::Result<desktopRegionSelectionRequest> normaliseDesktopRegionSelectionRequest(
    const desktopRegionSelectionRequest& req);
std::optional<engine::Rect> clampDesktopRegionInitialSelection(const std::optional<engine::Rect>& sel,
                                                               int64_t width, int64_t height,
                                                               const std::string& selection_mode);

// Left, top, right, bottom.
struct desktopRegionBox {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const desktopRegionBox&) const = default;
};
struct desktopRegionControls {
  desktopRegionBox panel, reset, cancel, confirm, instruction;
};
desktopRegionControls desktopRegionControlsFor(int64_t width, int64_t height, const std::string& confirmation_mode);
bool desktopRegionPointInRect(int64_t x, int64_t y, const desktopRegionBox& r);
// "TOO LARGE (2073k / 2000k px)".
std::string desktopRegionOversizedLabel(const engine::Rect& sel, int64_t budget);

struct X11DesktopRegionSelectorOptions {
  std::string display;  // "" for $DISPLAY
  // How long one selection may stay open before it is cancelled: a selection nobody answers
  // must not hold its caller (a UI bridge thread) for ever.
  std::chrono::milliseconds limit = std::chrono::minutes(5);
};
// The X11 selector: an override-redirect window that grabs the pointer and the keyboard, on a
// thread (and display connection) of its own per selection.
std::shared_ptr<desktopRegionSelector> NewX11DesktopRegionSelector(X11DesktopRegionSelectorOptions options = {});

}  // namespace ombrel::app
