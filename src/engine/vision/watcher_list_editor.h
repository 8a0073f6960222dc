// Capabilities of a VisionService for the UI. The owner of the stored watcher lists: a
// read-modify-write of one profile's list under the lock its own writes take, so an edit is
// never lost to a watcher's write-back on stop; the invalid entries; each watcher's status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/watcher_config.h"

namespace ombrel::engine {

// What the engine knows of one watcher, for the UI: its state now and what happened to it
// since the process started (kept after the watcher stops).
struct WatcherStatus {
  std::string State{};              // "state": "running", "waiting", "paused", "stopped", "disabled"
  std::string WaitingReason{};      // "waitingReason" while waiting: "unfocused", "not_found",
                                    // "afk", "minimised", "not_drawn", "covered", "memory",
                                    // "too_large"
  // "pauseReason" while paused: "signed_out", "gateway_refused", "unreadable_answer",
  // "recognizer_busy" or "unreachable".
  std::string PauseReason{};
  std::string LastError{};          // "lastError"
  int64_t ConsecutiveErrors = 0;    // "consecutiveErrors": the watcher's own, toward disabling
  std::string LastTriggerAt{};      // "lastTriggerAt", RFC 3339
  std::string LastTriggerResult{};  // "lastTriggerResult"
};

// Capability of a VisionService that runs screen watchers: each watcher's own status.
class WatcherStatusSource {
 public:
  virtual ~WatcherStatusSource() = default;
  virtual WatcherStatus GetWatcherStatus(const std::string& watcher_id) = 0;
};

class WatcherListEditor {
 public:
  virtual ~WatcherListEditor() = default;
  virtual base::Error UpdateWatchers(const std::string& profile_id,
                                     const std::function<base::Error(std::vector<WatcherConfig>&)>& edit) = 0;
  // The stored watchers of a profile that fail validation, each with the reason, so that the UI
  // can mend or delete them (the valid ones come from GetWatchers).
  struct InvalidEntry {
    WatcherConfig Config;
    std::string Error;
  };
  virtual base::Result<std::vector<InvalidEntry>> GetInvalidWatchers(const std::string& profile_id) {
    static_cast<void>(profile_id);
    return std::vector<InvalidEntry>{};
  }
};

}  // namespace ombrel::engine
