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

trayStateModel::Request trayStateModel::requestLocked() const {
  auto p = trayPresentationForState(state_);
  if (!profile_.empty()) p.tooltip += "\nProfile: " + profile_;
  return {p.icon, p.tooltip, revision_};
}

std::optional<trayStateModel::Request> trayStateModel::changedLocked() {
  ++revision_;
  if (!ready_) return std::nullopt;
  return requestLocked();
}

std::optional<trayStateModel::Request> trayStateModel::setState(std::string state) {
  std::lock_guard l(mu_);
  state_ = std::move(state);
  return changedLocked();
}

std::optional<trayStateModel::Request> trayStateModel::setProfile(std::string profile) {
  std::lock_guard l(mu_);
  profile_ = std::move(profile);
  return changedLocked();
}

trayStateModel::Request trayStateModel::markReady() {
  std::lock_guard l(mu_);
  ready_ = true;
  return *changedLocked();
}

void trayStateModel::markNotReady() {
  std::lock_guard l(mu_);
  ready_ = false;
  ++revision_;
}

bool trayStateModel::isCurrent(uint64_t revision) {
  std::lock_guard l(mu_);
  return ready_ && revision == revision_;
}

std::optional<trayStateModel::Request> trayRenderCoordinator::MarkReady() {
  std::lock_guard lk(mu);
  if (stopped) return std::nullopt;
  return state.markReady();
}

void trayRenderCoordinator::Stop() {
  std::lock_guard lk(mu);
  stopped = true;
  state.markNotReady();
}

void trayRenderCoordinator::Render(const trayStateModel::Request& request,
                                   const std::function<void(const trayStateModel::Request&)>& draw) {
  std::lock_guard lk(mu);
  if (stopped || !state.isCurrent(request.revision)) return;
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
  update([&] { return state.setState(std::string(s)); });
}

void DesktopTray::SetActiveProfile(std::string_view name) {
  update([&] { return state.setProfile(std::string(name)); });
}

void DesktopTray::update(const std::function<std::optional<trayStateModel::Request>()>& change) {
  std::lock_guard life(lifecycleMu);
  const std::optional<trayStateModel::Request> request = change();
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
