// Setters of single parts of the profile configuration. Each takes profileTransitionMu, then
// mu, and makes an open transition's token stale; most also abandon the commands in flight,
// which were resolved against the configuration they replace.
#include <mutex>
#include <shared_mutex>

#include "engine/pipeline.h"
#include "engine/pipeline_profile_normalise.h"

namespace ombrel::engine {

void Pipeline::SetBindingExecutionTimings(BindingExecutionTimings timings) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    bindingExecutionTimings = NormaliseBindingExecutionTimings(timings);
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetAlwaysConfirmActions(const std::vector<std::string>& actionIDs) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    alwaysConfirmActions = confirmationActionSet(actionIDs).value_or(std::set<std::string>{});
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetBindingDefs(const BindingDefMap& defs) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    bindingDefs = defs;
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetBindingDefCandidates(const BindingDefCandidateMap& candidates) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    bindingDefCandidates.clear();
    for (const auto& [action, list] : candidates) {
      if (!list.empty()) bindingDefCandidates.emplace(action, list);
    }
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetVJoyMappings(const std::vector<VJoyDeviceMapping>& mappings) {
  PipelineVJoyMappings joy = normalisePipelineVJoyMappings(mappings);
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    vjoyMappings = joy.remap.value_or(std::map<uint64_t, uint64_t>{});
    vjoyOutputDevices = joy.outputs.value_or(std::set<uint64_t>{});
    vjoyMappingsSet = joy.configured;
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetSequenceRunner(std::shared_ptr<SequenceRunner> runner) {
  std::unique_lock transition(profileTransitionMu);
  std::unique_lock lk(mu);
  seqRunner = std::move(runner);
  noteProfileConfigurationMutationLocked();
}

void Pipeline::SetSequences(const SequenceRunMap& runs) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    seqRuns = runs;
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetSequencesEnabled(bool enabled) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    sequencesEnabled = enabled;
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetSequenceDraftingEnabled(bool enabled) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    aiSequencesEnabled = enabled;
    noteProfileConfigurationMutationLocked();
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetSequenceInterruptionMode(const std::string& mode) {
  std::unique_lock transition(profileTransitionMu);
  std::unique_lock lk(mu);
  seqIntMode = normaliseSequenceInterruptionMode(mode);
  noteProfileConfigurationMutationLocked();
}

void Pipeline::SetQuickReactConfig(bool enabled) {
  bool changed;
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    changed = quickReactEnabled != enabled;
    if (changed) {
      quickReactEnabled = enabled;
      ++executionPolicyGeneration;
      noteProfileConfigurationMutationLocked();
    }
  }
  if (changed) invalidateNaturalCommandAuthority();
}

}  // namespace ombrel::engine
