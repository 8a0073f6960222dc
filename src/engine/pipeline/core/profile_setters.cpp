// Setters of single parts of the profile configuration. Each takes profileTransitionMu, then
// mu, and makes an open transition's token stale; most also abandon the commands in flight,
// which were resolved against the configuration they replace.
#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/core/profile_normalise.h"

namespace ombrel::engine {

void Pipeline::changeProfileSetting(commandsInFlight inFlight,
                                    const std::function<void()>& change) {
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    change();
    noteProfileConfigurationMutationLocked();
  }
  if (inFlight == commandsInFlight::kAbandoned) invalidateNaturalCommandAuthority();
}

void Pipeline::SetBindingExecutionTimings(BindingExecutionTimings timings) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    bindingExecutionTimings = NormaliseBindingExecutionTimings(timings);
  });
}

void Pipeline::SetAlwaysConfirmActions(const std::vector<std::string>& actionIDs) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    alwaysConfirmActions = confirmationActionSet(actionIDs).value_or(std::set<std::string>{});
  });
}

void Pipeline::SetBindingDefs(const BindingDefMap& defs) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    bindingDefs = defs;
  });
}

void Pipeline::SetBindingDefCandidates(const BindingDefCandidateMap& candidates) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    bindingDefCandidates.clear();
    for (const auto& [action, list] : candidates) {
      if (!list.empty()) bindingDefCandidates.emplace(action, list);
    }
  });
}

void Pipeline::SetVJoyMappings(const std::vector<VJoyDeviceMapping>& mappings) {
  PipelineVJoyMappings joy = normalisePipelineVJoyMappings(mappings);
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    vjoyMappings = joy.remap.value_or(std::map<uint64_t, uint64_t>{});
    vjoyOutputDevices = joy.outputs.value_or(std::set<uint64_t>{});
    vjoyMappingsSet = joy.configured;
  });
}

void Pipeline::SetSequenceRunner(std::shared_ptr<SequenceRunner> runner) {
  changeProfileSetting(commandsInFlight::kKept, [&] {
    seqRunner = std::move(runner);
  });
}

void Pipeline::SetSequences(const SequenceRunMap& runs) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    seqRuns = runs;
  });
}

void Pipeline::SetSequencesEnabled(bool enabled) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    sequencesEnabled = enabled;
  });
}

void Pipeline::SetSequenceDraftingEnabled(bool enabled) {
  changeProfileSetting(commandsInFlight::kAbandoned, [&] {
    aiSequencesEnabled = enabled;
  });
}

void Pipeline::SetSequenceInterruptionMode(const std::string& mode) {
  changeProfileSetting(commandsInFlight::kKept, [&] {
    seqIntMode = normaliseSequenceInterruptionMode(mode);
  });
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
