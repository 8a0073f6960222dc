// The window detector of the desktop: the foreground window and the program that owns it, a
// program's main window by executable name, and the running processes of this user and session
// with their paths.
// Stateless apart from its display connection, opened on first use, and what the process
// listing remembers of each process between polls.
#pragma once

#include <memory>
#include <mutex>

#include "engine/interfaces/app_services.h"
#include "platform/desktop/processes.h"
#include "platform/proc/process_scope.h"
#include "platform/desktop/x11_windows.h"

namespace ombrel::app {

class DesktopWindowDetector final : public engine::WindowDetector {
 public:
  // Processes are listed in scope (the user and session of this program by default).
  explicit DesktopWindowDetector(std::string proc_root = "/proc",
                                 platform::ProcessScope scope = platform::PlayerProcessScope());
  // No active window: an empty WindowInfo (PID 0).
  base::Result<engine::WindowInfo> GetActiveWindow() override;
  // No such window: an empty WindowInfo; never an error.
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string& process_name) override;
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override;

 private:
  base::Result<platform::DesktopWindows*> Windows();

  std::string proc_root_;
  platform::ProcessScope scope_;
  std::mutex listMu_;
  platform::ProcessScopeCache scopeCache_;  // guarded by listMu_
  std::mutex mu_;
  std::unique_ptr<platform::DesktopWindows> windows_;  // guarded by mu_
};

}  // namespace ombrel::app
