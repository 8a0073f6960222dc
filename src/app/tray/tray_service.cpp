#include "app/tray/tray_service.h"

#include "base/errors/barrier.h"

namespace ombrel::app {

TrayPresentation trayPresentationForState(std::string_view state) {
  if (state == "idle") return {TrayIconKind::idle, "Ombrel - Idle"};
  if (state == "listening") return {TrayIconKind::listening, "Ombrel - Listening"};
  if (state == "recording") return {TrayIconKind::listening, "Ombrel - Recording"};
  if (state == "processing") return {TrayIconKind::active, "Ombrel - Processing"};
  if (state == "confirming") return {TrayIconKind::active, "Ombrel - Confirming"};
  if (state == "executing") return {TrayIconKind::active, "Ombrel - Executing"};
  if (state == "speaking") return {TrayIconKind::active, "Ombrel - Speaking"};
  if (state == "quick_react_announcing") return {TrayIconKind::active, "Ombrel - Quick React"};
  return {TrayIconKind::active, "Ombrel - Active"};
}

std::optional<trayStateModel::Request> trayRenderCoordinator::MarkReady() {
  std::lock_guard lk(mu);
  if (stopped) return std::nullopt;
  std::lock_guard sl(state.mu);
  state.ready = true;
  ++state.revision;
  return state.RequestLocked();
}

void trayRenderCoordinator::Stop() {
  std::lock_guard lk(mu);
  stopped = true;
  std::lock_guard sl(state.mu);
  state.ready = false;
  ++state.revision;
}

void trayRenderCoordinator::Render(const trayStateModel::Request& request,
                                   const std::function<void(const trayStateModel::Request&)>& draw) {
  std::lock_guard lk(mu);
  {
    std::lock_guard sl(state.mu);
    if (stopped || !state.ready || request.revision != state.revision) return;
  }
  draw(request);
}

DesktopTray::DesktopTray(std::shared_ptr<platform::TrayFacility> facility)
    : facility_(std::move(facility)) {}

DesktopTray::~DesktopTray() {
  facility_->Quit();
  if (loop_.joinable()) loop_.join();
}

void DesktopTray::Start(const base::Context&, const engine::TrayCallbacks& cb) {
  {
    std::lock_guard lk(mu);
    callbacks = cb;
  }
  loop_ = base::Thread("Tray", [this] { facility_->Run([this] { OnReady(); }, [this] { OnExit(); }); });
}

void DesktopTray::Draw(const trayStateModel::Request& request) {
  facility_->SetIcon(TrayIconPng(request.icon));
  facility_->SetTooltip(request.tooltip);
}

void DesktopTray::OnReady() {
  std::lock_guard life(lifecycleMu);
  engine::TrayCallbacks cb;
  {
    std::lock_guard lk(mu);
    if (stopped) return;
    running = true;
    cb = callbacks;
  }
  if (auto request = renderer.MarkReady()) {
    renderer.Render(*request, [this](const auto& r) { Draw(r); });
  }
  auto call = [](std::function<void()> f) {
    return [f = std::move(f)] {
      if (f) f();
    };
  };
  facility_->SetRightClickOpensMenu();
  facility_->SetDoubleClick(call(cb.OnShowHide));
  facility_->AddMenuItem("Show / Hide", "Toggle Ombrel window", call(cb.OnShowHide));
  facility_->AddMenuItem("Check for updates", "Check for a new Ombrel release",
                         call(cb.OnCheckForUpdates));
  facility_->AddMenuItem("Mute", "Mute voice engine", call(cb.OnMute));
  facility_->AddSeparator();
  facility_->AddMenuItem("Quit", "Exit Ombrel", call(cb.OnQuit));
}

void DesktopTray::OnExit() {
  std::lock_guard life(lifecycleMu);
  renderer.Stop();
  std::lock_guard lk(mu);
  running = false;
  stopped = true;
}

void DesktopTray::SetState(engine::EngineState s) { SetStateText(engine::EngineStateName(s)); }

void DesktopTray::SetStateText(std::string_view s) {
  update([&] { state.state = std::string(s); });
}

void DesktopTray::SetActiveProfile(std::string_view name) {
  update([&] { state.profile = std::string(name); });
}

void DesktopTray::update(const std::function<void()>& change) {
  std::lock_guard life(lifecycleMu);
  std::optional<trayStateModel::Request> request;
  {
    std::lock_guard sl(state.mu);
    change();
    ++state.revision;
    if (state.ready) request = state.RequestLocked();
  }
  if (request) renderer.Render(*request, [this](const auto& r) { Draw(r); });
}

void DesktopTray::Quit() {
  bool run;
  {
    std::lock_guard lk(mu);
    run = running;
  }
  if (run) facility_->Quit();
}

bool DesktopTray::Running() {
  std::lock_guard lk(mu);
  return running;
}

std::unique_ptr<DesktopTray> NewTrayService(std::shared_ptr<platform::TrayFacility> facility) {
  if (!facility) facility = std::make_shared<platform::RecordingTray>();
  return std::make_unique<DesktopTray>(std::move(facility));
}

}  // namespace ombrel::app
