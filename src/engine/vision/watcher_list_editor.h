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
};

}  // namespace ombrel::engine
