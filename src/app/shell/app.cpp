#include "app/shell/app.h"

#include <nlohmann/json.hpp>

#include "base/text/trim.h"
#include "base/text/version.h"

namespace ombrel::app {

std::string VersionText(std::string_view v) {
  const std::string_view trimmed = base::TrimASCIISpace(v);
  return trimmed.empty() ? "0.0.0-dev" : std::string(trimmed);
}

App::App(AppParts parts) : parts_(std::move(parts)) {}

void App::SetContext(platform::ShellContext* ctx) { shell_.Attach(ctx); }

void App::detachShell() { shell_.Release(); }

void App::emit(const std::string& name, const nlohmann::json& payload) { shell_.Emit(name, payload); }

void App::SetWorkingOverlayPreview(std::function<void(bool)> preview) {
  std::lock_guard lk(windowStateMu_);
  workingOverlayPreview_ = std::move(preview);
}

void App::setQuitHandler(std::function<void()> handler) {
  std::unique_lock lk(quitMu_);
  quitHandler_ = std::move(handler);
}

bool App::Minimised() {
  bool minimised = false;
  shell_.Use([&](platform::ShellContext& ctx) { minimised = ctx.IsWindowMinimised(); });
  return minimised;
}

void App::ShowWindow() {
  const bool shown = shell_.Use([](platform::ShellContext& ctx) {
    ctx.UnminimiseWindow();
    ctx.ShowWindow();
  });
  if (!shown) return;
  std::lock_guard lk(windowStateMu_);
  windowHidden_ = false;
}

void App::HideWindow() {
  shell_.Use([](platform::ShellContext& ctx) { ctx.HideWindow(); });
  std::lock_guard lk(windowStateMu_);
  windowHidden_ = true;
  workingOverlayGen_ = 0;
  if (workingOverlayPreview_) workingOverlayPreview_(false);
  emit("ombrel:working-overlay-preview-end", nullptr);
}

void App::ToggleWindow() {
  if (Minimised()) {
    shell_.Use([](platform::ShellContext& ctx) { ctx.UnminimiseWindow(); });
    ShowWindow();
    return;
  }
  bool hidden;
  {
    std::lock_guard lk(windowStateMu_);
    hidden = windowHidden_;
  }
  if (hidden) {
    ShowWindow();
  } else {
    HideWindow();
  }
}

bool App::Stale(uint64_t request) const {
  return request == 0 || request <= workingOverlaySession_;
}

uint64_t App::BeginWorkingOverlayPreview(uint64_t request) {
  std::lock_guard lk(windowStateMu_);
  if (Stale(request)) return 0;
  workingOverlaySession_ = request;
  workingOverlayGen_ = 0;
  if (workingOverlayPreview_) workingOverlayPreview_(false);
  if (!workingOverlayPreview_ || windowHidden_ || Minimised()) return 0;
  workingOverlayNextGen_ += 1;
  if (workingOverlayNextGen_ == 0) workingOverlayNextGen_ = 1;
  workingOverlayGen_ = workingOverlayNextGen_;
  return workingOverlayGen_;
}

void App::SetWorkingOverlayPreview(uint64_t request, uint64_t generation, bool active) {
  std::lock_guard lk(windowStateMu_);
  if (Stale(request) || generation == 0 || generation != workingOverlayGen_) return;
  workingOverlaySession_ = request;
  if (active && (windowHidden_ || Minimised())) active = false;
  if (workingOverlayPreview_) workingOverlayPreview_(active);
}

void App::EndWorkingOverlayPreview(uint64_t request) {
  std::lock_guard lk(windowStateMu_);
  if (Stale(request)) return;
  workingOverlaySession_ = request;
  workingOverlayGen_ = 0;
  if (workingOverlayPreview_) workingOverlayPreview_(false);
}

std::string App::GetAppVersion() const { return VersionText(base::VersionText()); }

void App::Quit() {
  std::function<void()> handler;
  {
    std::shared_lock lk(quitMu_);
    handler = quitHandler_;
  }
  if (handler) handler();
}

}  // namespace ombrel::app
