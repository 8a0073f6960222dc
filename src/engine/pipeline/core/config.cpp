#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {
namespace {

// Performance mode lowers the detector's sensitivity by 20, not below 10.
int64_t effectiveSensitivity(int64_t base, bool performance) {
  return performance ? std::max<int64_t>(base - 20, 10) : base;
}

}  // namespace

void Pipeline::SetVADSensitivity(int64_t sensitivity) {
  bool performance;
  std::shared_ptr<VADEngine> detector;
  {
    std::unique_lock lk(mu);
    vadSensitivityBase = sensitivity;
    performance = performanceMode;
    detector = vad;
  }
  if (detector) detector->SetSensitivity(effectiveSensitivity(sensitivity, performance));
}

void Pipeline::SetPerformanceMode(bool on) {
  bool changed;
  int64_t base;
  std::shared_ptr<VADEngine> detector;
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    changed = performanceMode != on;
    if (changed) {
      performanceMode = on;
      ++executionPolicyGeneration;
      noteProfileConfigurationMutationLocked();
    }
    base = vadSensitivityBase;
    detector = vad;
  }
  // Commands in flight ran under the old execution policy.
  if (changed) invalidateNaturalCommandAuthority();
  if (base > 0 && detector) detector->SetSensitivity(effectiveSensitivity(base, on));
  if (changed && on) SetVisualizerActive(false);
}

}  // namespace ombrel::engine
