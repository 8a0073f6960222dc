#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

BindingExecution ResponseStage::newBindingExecution() {
  bindingExecutionState s;
  {
    std::shared_lock lk(p_.mu);
    s.bindings = p_.bindings;
    s.bindingDefs = p_.bindingDefs;
    s.bindingDefCandidates = p_.bindingDefCandidates;
    s.vjoyMappings = p_.vjoyMappings;
    s.vjoyOutputDevices = p_.vjoyOutputDevices;
    s.vjoyMappingsSet = p_.vjoyMappingsSet;
    s.timings = p_.bindingExecutionTimings;
    s.executor = p_.executor;
    s.vjoy = p_.vjoy;
  }
  s.telemetry = [this](const std::string& event, const TelemetryMetadata& fields) {
    p_.telemetryEmit(event, fields);
  };
  s.clock = &p_.clock;
  // A binding run without a lease of its own begins one; it ends with the pipeline.
  return BindingExecution(std::move(s), [this] {
    return actionExecutionOwner->acquireForOrdinal(p_.stopCh.ctx, 0);
  });
}

}  // namespace ombrel::engine
