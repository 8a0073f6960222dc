// Setters of single parts of the profile configuration. Each takes profileTransitionMu, then
// mu, and makes an open transition's token stale; most also abandon the commands in flight,
// which were resolved against the configuration they replace.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/profile_normalise.h"

namespace ombrel::engine {

int64_t CoreStage::moveTTSVolumeLocked(int64_t delta) {
  ctx_.ttsVolume = std::clamp<int64_t>(ctx_.ttsVolume + delta, 0, 100);
  return ctx_.ttsVolume;
}

void CoreStage::changeProfileSetting(commandsInFlight inFlight,
                                     const std::function<void()>& change) {
  {
    std::unique_lock transition(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    change();
    noteProfileConfigurationMutationLocked();
  }
  if (inFlight == CoreStage::commandsInFlight::kAbandoned) invalidateNaturalCommandAuthority();
}

}  // namespace ombrel::engine
