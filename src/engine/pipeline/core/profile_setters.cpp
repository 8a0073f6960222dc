// Setters of single parts of the profile configuration. Each takes profileTransitionMu, then
// mu, and makes an open transition's token stale; most also abandon the commands in flight,
// which were resolved against the configuration they replace.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/core/profile_normalise.h"

namespace ombrel::engine {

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

void Pipeline::SetBindingExecutionTimings(BindingExecutionTimings timings) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned, [&] {
    ctx_.bindingExecutionTimings = NormaliseBindingExecutionTimings(timings);
  });
}

void Pipeline::SetAlwaysConfirmActions(const std::vector<std::string>& actionIDs) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned, [&] {
    ctx_.alwaysConfirmActions = confirmationActionSet(actionIDs).value_or(std::set<std::string>{});
  });
}

void Pipeline::SetBindingDefs(const BindingDefMap& defs) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned,
                             [&] { ctx_.bindingDefs = defs; });
}

void Pipeline::SetBindingDefCandidates(const BindingDefCandidateMap& candidates) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned, [&] {
    ctx_.bindingDefCandidates.clear();
    for (const auto& [action, list] : candidates) {
      if (!list.empty()) ctx_.bindingDefCandidates.emplace(action, list);
    }
  });
}

void Pipeline::SetVJoyMappings(const std::vector<VJoyDeviceMapping>& mappings) {
  PipelineVJoyMappings joy = normalisePipelineVJoyMappings(mappings);
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned, [&] {
    ctx_.vjoyMappings = joy.remap.value_or(std::map<uint64_t, uint64_t>{});
    ctx_.vjoyOutputDevices = joy.outputs.value_or(std::set<uint64_t>{});
    ctx_.vjoyMappingsSet = joy.configured;
  });
}

void Pipeline::SetSequenceRunner(std::shared_ptr<SequenceRunner> runner) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kKept,
                             [&] { ctx_.seqRunner = std::move(runner); });
}

void Pipeline::SetSequences(const SequenceRunMap& runs) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned, [&] { ctx_.seqRuns = runs; });
}

void Pipeline::SetSequencesEnabled(bool enabled) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned,
                             [&] { ctx_.sequencesEnabled = enabled; });
}

void Pipeline::SetSequenceDraftingEnabled(bool enabled) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kAbandoned,
                             [&] { ctx_.aiSequencesEnabled = enabled; });
}

void Pipeline::SetSequenceInterruptionMode(const std::string& mode) {
  core_.changeProfileSetting(CoreStage::commandsInFlight::kKept,
                             [&] { ctx_.seqIntMode = normaliseSequenceInterruptionMode(mode); });
}

void Pipeline::SetQuickReactConfig(bool enabled) {
  bool changed;
  {
    std::unique_lock transition(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    changed = ctx_.quickReactEnabled != enabled;
    if (changed) {
      ctx_.quickReactEnabled = enabled;
      ++ctx_.executionPolicyGeneration;
      core_.noteProfileConfigurationMutationLocked();
    }
  }
  if (changed) core_.invalidateNaturalCommandAuthority();
}

}  // namespace ombrel::engine
