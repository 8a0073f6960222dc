// Decides whether the working indicator is on the screen: always during the settings page's
// preview, otherwise while the gateway works on a command and the settings enable it. Every
// decision goes to the window at once, with the stored position and opacity.
#pragma once

#include <memory>
#include <mutex>

#include "app/settings/settings.h"
#include "platform/overlay/overlay_window.h"

namespace ombrel::app {
class SettingsService;
}

namespace ombrel::app::overlay {

class workingOverlayController {
 public:
  explicit workingOverlayController(std::unique_ptr<platform::overlay::workingOverlayWindow> window);
  ~workingOverlayController();

  void SetActive(bool active);
  void SetPreview(bool preview);
  void RefreshSettings(SettingsService& service);
  // The stored settings, normalised (the refresh path without a service; tests too).
  void ApplySettings(const WorkingOverlaySettings& stored);
  // Closes the window and waits for its thread; a second call does nothing.
  void Close();

 private:
  void updateLocked();

  std::mutex mu_;
  std::unique_ptr<platform::overlay::workingOverlayWindow> window_;
  WorkingOverlaySettings settings_{false, "top-right", 100};
  bool active_ = false;
  bool preview_ = false;
  bool closed_ = false;
};

}  // namespace ombrel::app::overlay
