#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"

namespace ombrel::engine {

BindingExecution ResponseStage::newBindingExecution() {
  bindingExecutionState s;
  {
    std::shared_lock lk(locks_.mu);
    s.bindings = profile_.bindings;
    s.bindingDefs = profile_.bindingDefs;
    s.bindingDefCandidates = profile_.bindingDefCandidates;
    s.vjoyMappings = profile_.vjoyMappings;
    s.vjoyOutputDevices = profile_.vjoyOutputDevices;
    s.vjoyMappingsSet = profile_.vjoyMappingsSet;
    s.timings = profile_.bindingExecutionTimings;
    s.executor = components_.executor;
    s.vjoy = components_.vjoy;
  }
  s.telemetry = [this](const std::string& event, const TelemetryMetadata& fields) {
    core_.telemetryEmit(event, fields);
  };
  s.clock = &ctx_.clock;
  // A binding run without a lease of its own begins one; it ends with the pipeline.
  return BindingExecution(
      std::move(s), [this] { return actionExecutionOwner->acquireForOrdinal(run_.stopCh.ctx, 0); });
}

}  // namespace ombrel::engine
