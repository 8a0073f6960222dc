// Run-state records that the watcher engine reports to the UI.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct WatcherState {
  std::string ID{};                // "id"
  base::Time LastRun{};            // "lastRun", RFC 3339
  std::string LastResult{};        // "lastResult"
  int64_t ConsecutiveErrors = 0;   // "consecutiveErrors"
  bool IsActive = false;           // "isActive": the watcher is running
  bool IsWaiting = false;          // "isWaiting": running, paused until its conditions hold
};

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

void WriteJson(base::JsonWriter& w, const WatcherState& v);
void WriteJson(base::JsonWriter& w, const VisionState& v);
void WriteJson(base::JsonWriter& w, const WatcherTestResult& v);

}  // namespace ombrel::engine
