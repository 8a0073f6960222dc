// Capability of a VisionService that owns the stored watcher lists: a read-modify-write of one
// profile's list under the lock its own writes take, so an edit is never lost to a watcher's
// write-back on stop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/watcher_config.h"

namespace ombrel::engine {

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
