// The tray icon: its image and tooltip follow the voice engine's state and show the active
// profile, and its menu shows or
// hides the window, asks for an update check, mutes the engine and quits. States that arrive
// before the icon exists are kept and the newest is drawn when it appears; nothing is drawn
// after it has gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/tray/tray_icons.h"
#include "engine/interfaces/app_services.h"
#include "platform/tray/tray_facility.h"

namespace ombrel::app {

struct TrayPresentation {
  TrayIconKind icon;
  std::string tooltip;
};
TrayPresentation trayPresentationForState(std::string_view state);

// The tray's state, its active profile and whether the tray is shown; every change takes a new
// revision, so a drawing of an older one is skipped.
class trayStateModel {
 public:
  struct Request {
    TrayIconKind icon;
    std::string tooltip;
    uint64_t revision;
  };
  // Each returns the request to draw, none while the tray is not ready.
  std::optional<Request> setState(std::string state);
  std::optional<Request> setProfile(std::string profile);  // empty for none
  Request markReady();
  void markNotReady();
  // Ready, and revision is still the newest.
  bool isCurrent(uint64_t revision);

 private:
  // The state's tooltip, with the active profile on a line of its own.
  Request requestLocked() const;
  std::optional<Request> changedLocked();

  std::mutex mu_;
  std::string state_ = "idle";
  std::string profile_;
  bool ready_ = false;
  uint64_t revision_ = 0;
};

class trayRenderCoordinator {
 public:
  explicit trayRenderCoordinator(trayStateModel& model) : state(model) {}
  // Ready: the current state's request; nullopt when stopped.
  std::optional<trayStateModel::Request> MarkReady();
  void Stop();
  // Draws only a request that is still the newest, while ready and not stopped.
  void Render(const trayStateModel::Request& request,
              const std::function<void(const trayStateModel::Request&)>& draw);

 private:
  std::mutex mu;
  trayStateModel& state;
  bool stopped = false;
};

class DesktopTray final : public engine::TrayService {
 public:
  explicit DesktopTray(std::shared_ptr<platform::TrayFacility> facility);
  ~DesktopTray() override;
  void Quit() override;
  void SetState(engine::EngineState state) override;
  void SetStateText(std::string_view state);
  // The active profile's name shown with the state; empty when none is active.
  void SetActiveProfile(std::string_view name);
  void Start(const base::Context& ctx, const engine::TrayCallbacks& callbacks) override;
  bool Running();

 private:
  void OnReady();
  void OnExit();
  // Draws what a change of the model asks for, as one state update.
  void update(const std::function<std::optional<trayStateModel::Request>()>& change);
  void Draw(const trayStateModel::Request& request);

  std::shared_ptr<platform::TrayFacility> facility_;
  std::mutex mu;
  std::mutex lifecycleMu;
  engine::TrayCallbacks callbacks;  // guarded by mu
  bool running = false;             // guarded by mu
  bool stopped = false;             // guarded by mu
  trayStateModel state;
  trayRenderCoordinator renderer{state};
  std::thread loop_;
};

// With the recording facility (no tray on this desktop) unless one is given.
std::unique_ptr<DesktopTray> NewTrayService(std::shared_ptr<platform::TrayFacility> facility = {});

}  // namespace ombrel::app
