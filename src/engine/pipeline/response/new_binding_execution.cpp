#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

BindingExecution Pipeline::newBindingExecution() {
  bindingExecutionState s;
  {
    std::shared_lock lk(mu);
    s.bindings = bindings;
    s.bindingDefs = bindingDefs;
    s.bindingDefCandidates = bindingDefCandidates;
    s.vjoyMappings = vjoyMappings;
    s.vjoyOutputDevices = vjoyOutputDevices;
    s.vjoyMappingsSet = vjoyMappingsSet;
    s.timings = bindingExecutionTimings;
    s.executor = executor;
    s.vjoy = vjoy;
  }
  s.telemetry = [this](const std::string& event, const TelemetryMetadata& fields) {
    telemetryEmit(event, fields);
  };
  s.clock = &clock;
  // A binding run without a lease of its own begins one; it ends with the pipeline.
  return BindingExecution(std::move(s), [this] {
    return actionExecutionOwner->acquireForOrdinal(stopCh.ctx, 0);
  });
}

}  // namespace ombrel::engine
