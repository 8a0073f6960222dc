// The pipeline's shared context, in two parts: the runtime (the clock, the event sink, the
// composite generation), which every stage is given, and the profile configuration with its
// generations (profile_state.h), which the core changes and the stages that read it are given
// read-only or whole. What some stages share besides (the locks, the components, the run) is in
// engine_parts.h, handed only to the stages that use it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/time/clock.h"
#include "engine/pipeline/core/profile_state.h"

namespace ombrel::engine {

// Events go to the UI (through the voice engine service) as a name and a JSON payload. The
// callback is never called with a pipeline lock held; events from the audio thread
// ("ombrel:audio-level") require it to return without blocking.
using EmitEventFunc = std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct PipelineRuntime {
  explicit PipelineRuntime(base::Clock& clock);
  PipelineRuntime(const PipelineRuntime&) = delete;
  PipelineRuntime& operator=(const PipelineRuntime&) = delete;

  // Every timing rule reads this clock; outcomes and action-log records are stamped with
  // outcomeNow's wall time (tests set their own).
  base::Clock& clock;
  std::function<std::chrono::system_clock::time_point()> outcomeNow;
  EmitEventFunc emitEvent;
  // Advanced at every composite cancellation; an authority taken before is stale.
  std::atomic<uint64_t> compositeCancellationGeneration{0};
};

struct PipelineContext : PipelineRuntime, ProfileState {
  explicit PipelineContext(base::Clock& clock);
};

}  // namespace ombrel::engine
