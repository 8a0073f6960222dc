#include "app/overlay/working_overlay_controller.h"

#include "app/settings/settings_service.h"
#include "platform/overlay/overlay_drawing.h"

namespace ombrel::app::overlay {

workingOverlayController::workingOverlayController(
    std::unique_ptr<platform::overlay::workingOverlayWindow> window)
    : window_(std::move(window)) {}

workingOverlayController::~workingOverlayController() { Close(); }

void workingOverlayController::SetActive(bool active) {
  std::lock_guard lk(mu_);
  if (closed_) return;
  active_ = active;
  updateLocked();
}

void workingOverlayController::SetPreview(bool preview) {
  std::lock_guard lk(mu_);
  if (closed_) return;
  preview_ = preview;
  updateLocked();
}

void workingOverlayController::RefreshSettings(SettingsService& service) {
  ApplySettings(service.GetSettings().WorkingOverlay);
}

void workingOverlayController::ApplySettings(const WorkingOverlaySettings& stored) {
  std::lock_guard lk(mu_);
  if (closed_) return;
  settings_ = {stored.Enabled, platform::overlay::normalizeWorkingOverlayPosition(stored.Position),
               platform::overlay::normalizeWorkingOverlayOpacity(stored.Opacity)};
  updateLocked();
}

void workingOverlayController::Close() {
  // Held while the window's thread ends, so calls made meanwhile wait and then see closed.
  std::lock_guard lk(mu_);
  if (closed_) return;
  closed_ = true;
  if (window_) window_->Close();
}

void workingOverlayController::updateLocked() {
  if (!window_) return;
  const bool show = preview_ || (active_ && settings_.Enabled);
  window_->Update(show, settings_.Position, settings_.Opacity);
}

}  // namespace ombrel::app::overlay
