// The application object bound to the UI as "App": window control, the working-indicator
// preview that the settings page drives, the version text and the quit hook. Profile and
// setup transactions (which serialise on profileTransitionMu) are added beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <atomic>
#include <shared_mutex>
#include <string>

#include "app/shell/startup_conflicts.h"
#include "engine/app_services.h"
#include "platform/shell/shell_context.h"

namespace ombrel::app {

class App {
 public:
  // The shell's context; until it is set, window operations and events are skipped.
  void SetContext(platform::ShellContext* ctx);
  void SetWorkingOverlayPreview(std::function<void(bool)> preview);
  void setQuitHandler(std::function<void()> handler);

  // --- Offered to the UI ---
  void ToggleWindow();
  // 0 when refused.
  uint64_t BeginWorkingOverlayPreview(uint64_t request);
  void SetWorkingOverlayPreview(uint64_t request, uint64_t generation, bool active);
  void EndWorkingOverlayPreview(uint64_t request);
  std::string GetAppVersion() const;
  void Quit();

  // --- Inside the application ---
  void ShowWindow();
  void HideWindow();

  // Serialises every profile transition and setup transaction.
  std::mutex profileTransitionMu;

  // --- Start-up conflicts with other running copies ---
  // True when start-up may go on: no other copy runs, or the other copies were ended.
  bool resolveStartupConflicts(platform::ShellContext* ctx);
  base::Result<std::vector<engine::ProcessInfo>> findStartupConflictProcesses();

  // Wired before the shell runs; empty prompt and killer mean the defaults.
  std::shared_ptr<engine::WindowDetector> windowDetector;
  StartupConflictPrompt conflictPrompt;
  StartupConflictKiller conflictKiller;
  platform::EnvLookup env = platform::ProcessEnv;
  // The program's own executable; copies are processes of the same file.
  std::string ownExecutable = "/proc/self/exe";

 private:
  friend struct AppTestPeer;
  bool Stale(uint64_t request) const;  // under windowStateMu
  bool Minimised() const;

  std::atomic<platform::ShellContext*> ctx_{nullptr};
  std::shared_mutex quitMu_;
  std::function<void()> quitHandler_;  // guarded by quitMu_

  mutable std::mutex windowStateMu_;
  bool windowHidden_ = false;
  std::function<void(bool)> workingOverlayPreview_;
  uint64_t workingOverlaySession_ = 0;
  uint64_t workingOverlayNextGen_ = 0;
  uint64_t workingOverlayGen_ = 0;
};

// The version text: the build's version without surrounding white space, "0.0.0-dev" when
// that leaves nothing.
std::string VersionText(std::string_view build_version);

}  // namespace ombrel::app
