// Run-state records that the watcher engine reports to the UI.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::engine {

struct VisionState {
  int64_t ActiveWatcherCount = 0;   // "activeWatcherCount"
  int64_t RunningWatcherCount = 0;  // "runningWatcherCount"
  int64_t TotalWatcherCount = 0;    // "totalWatcherCount"
  bool IsRunning = false;           // "isRunning"
};

struct WatcherTestResult {
  bool Success = false;   // "success"
  std::string Status{};     // "status"
  std::string SessionID{};  // "sessionId"
  std::string Result{};     // "result"
  std::string Error{};      // "error", omitted when empty
};

}  // namespace ombrel::engine
