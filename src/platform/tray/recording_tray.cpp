#include "platform/tray/tray_facility.h"

namespace ombrel::platform {

void RecordingTray::Run(std::function<void()> onReady, std::function<void()> onExit) {
  {
    std::lock_guard lk(mu_);
    if (quit_) return;
  }
  if (onReady) onReady();
  {
    std::unique_lock lk(mu_);
    snap_.ready = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return quit_; });
  }
  if (onExit) onExit();
  std::lock_guard lk(mu_);
  snap_.exited = true;
}

void RecordingTray::Quit() {
  std::lock_guard lk(mu_);
  quit_ = true;
  cv_.notify_all();
}

void RecordingTray::SetIcon(const std::string& png) {
  std::lock_guard lk(mu_);
  snap_.icon = png;
  ++snap_.icon_changes;
}

void RecordingTray::SetTooltip(const std::string& text) {
  std::lock_guard lk(mu_);
  snap_.tooltip = text;
}

void RecordingTray::AddMenuItem(const std::string& title, const std::string&,
                                std::function<void()> onClick) {
  std::lock_guard lk(mu_);
  snap_.menu.push_back(title);
  items_.push_back({title, std::move(onClick)});
}

void RecordingTray::AddSeparator() {
  std::lock_guard lk(mu_);
  snap_.menu.push_back("-");
}

void RecordingTray::SetRightClickOpensMenu() {}

void RecordingTray::SetDoubleClick(std::function<void()> action) {
  std::lock_guard lk(mu_);
  double_click_ = std::move(action);
}

RecordingTray::Snapshot RecordingTray::Get() {
  std::lock_guard lk(mu_);
  return snap_;
}

bool RecordingTray::Click(const std::string& title) {
  std::function<void()> action;
  {
    std::lock_guard lk(mu_);
    for (const auto& i : items_) {
      if (i.title == title) action = i.action;
    }
    if (!action) return false;
  }
  action();
  return true;
}

void RecordingTray::DoubleClick() {
  std::function<void()> action;
  {
    std::lock_guard lk(mu_);
    action = double_click_;
  }
  if (action) action();
}

void RecordingTray::WaitReady() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return snap_.ready || quit_; });
}

}  // namespace ombrel::platform
