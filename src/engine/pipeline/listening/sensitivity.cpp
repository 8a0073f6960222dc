#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {
namespace {

// Performance mode lowers the detector's sensitivity by 20, not below 10.
int64_t effectiveSensitivity(int64_t base, bool performance) {
  return performance ? std::max<int64_t>(base - 20, 10) : base;
}

}  // namespace

void ListeningStage::SetVADSensitivity(int64_t sensitivity) {
  bool performance;
  std::shared_ptr<VADEngine> detector;
  {
    std::unique_lock lk(locks_.mu);
    vadSensitivityBase = sensitivity;
    performance = performanceMode;
    detector = speechInput_.vad;
  }
  if (detector) detector->SetSensitivity(effectiveSensitivity(sensitivity, performance));
}

void ListeningStage::SetPerformanceMode(bool on) {
  bool changed;
  int64_t base;
  std::shared_ptr<VADEngine> detector;
  {
    std::unique_lock transition(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    changed = performanceMode != on;
    if (changed) {
      performanceMode = on;
      core_.advanceExecutionPolicyGenerationLocked();
      core_.noteProfileConfigurationMutationLocked();
    }
    base = vadSensitivityBase;
    detector = speechInput_.vad;
  }
  // Commands in flight ran under the old execution policy.
  if (changed) core_.invalidateNaturalCommandAuthority();
  if (base > 0 && detector) detector->SetSensitivity(effectiveSensitivity(base, on));
  if (changed && on) SetVisualizerActive(false);
}

}  // namespace ombrel::engine
