#include "app/shell/gamedetection/window_detector.h"

#include <unistd.h>

#include "app/shell/gamedetection/executable_match.h"
#include "base/text/unicode.h"
#include "platform/desktop/processes.h"

namespace ombrel::app {

namespace {

engine::WindowInfo Info(const platform::DesktopWindow& w, const platform::ProcessEntry& p) {
  engine::WindowInfo out;
  out.ProcessName = p.name;
  out.WindowTitle = w.title;
  out.ExePath = p.path;
  out.PID = w.pid;
  out.X = w.x;
  out.Y = w.y;
  out.Width = w.width;
  out.Height = w.height;
  out.HWND = w.id;
  return out;
}

}  // namespace

DesktopWindowDetector::DesktopWindowDetector(std::string proc_root, platform::ProcessScope scope)
    : proc_root_(std::move(proc_root)), scope_(std::move(scope)) {}

base::Result<platform::DesktopWindows*> DesktopWindowDetector::Windows() {
  std::lock_guard lk(mu_);
  if (!windows_) windows_ = TRY(platform::DesktopWindows::Open());
  return windows_.get();
}

base::Result<engine::WindowInfo> DesktopWindowDetector::GetActiveWindow() {
  auto* windows = TRY(Windows());
  auto active = TRY(windows->Active());
  if (!active || active->pid == 0) return engine::WindowInfo{};
  auto process = platform::ReadProcess(active->pid, proc_root_);
  if (!process) return base::Failf("read process {}: no such process", active->pid);
  return Info(*active, *process);
}

base::Result<engine::WindowInfo> DesktopWindowDetector::FindWindowByProcess(
    const std::string& process_name) {
  if (base::TrimUnicodeSpace(process_name).empty()) return engine::WindowInfo{};
  auto windows = Windows();
  if (!windows) return engine::WindowInfo{};
  auto list = (*windows)->List();
  if (!list) return engine::WindowInfo{};
  const auto self = static_cast<uint32_t>(::getpid());
  // Top of the stack first, as the desktop shows them.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (!it->visible || it->pid == 0 || it->pid == self) continue;
    auto process = platform::ReadProcess(it->pid, proc_root_);
    if (!process || !executableNameMatches(process->name, process_name)) continue;
    if (it->width <= 0 || it->height <= 0) continue;
    return Info(*it, *process);
  }
  return engine::WindowInfo{};
}

base::Result<std::vector<engine::ProcessInfo>> DesktopWindowDetector::ListProcesses() {
  std::unique_lock lk(listMu_);
  auto entries = TRY(platform::ListProcessExecutables(proc_root_, &scope_, &scopeCache_));
  lk.unlock();
  std::vector<engine::ProcessInfo> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back({std::move(e.name), e.pid, std::move(e.path)});
  return out;
}

}  // namespace ombrel::app
