#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

BindingExecution ResponseStage::newBindingExecution() {
  bindingExecutionState s;
  {
    std::shared_lock lk(locks_.mu);
    s.bindings = ctx_.bindings;
    s.bindingDefs = ctx_.bindingDefs;
    s.bindingDefCandidates = ctx_.bindingDefCandidates;
    s.vjoyMappings = ctx_.vjoyMappings;
    s.vjoyOutputDevices = ctx_.vjoyOutputDevices;
    s.vjoyMappingsSet = ctx_.vjoyMappingsSet;
    s.timings = ctx_.bindingExecutionTimings;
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
