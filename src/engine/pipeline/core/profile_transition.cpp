#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
void CoreStage::noteProfileConfigurationMutationLocked() {
  if (ctx_.profileConfigurationTransitionActive) ++ctx_.profileConfigurationMutationGeneration;
}

namespace {

// Every field of the profile configuration, as the pipeline's state and its snapshot name it:
// f(state's field, snapshot's field), so that taking and setting a snapshot cannot drift apart.
template <class State, class Snapshot, class F>
void eachProfileConfigurationField(State& state, Snapshot& snapshot, F&& f) {
  f(state.activeProfileID, snapshot.profileID);
  f(state.activeProfileName, snapshot.profileName);
  f(state.bindings, snapshot.bindings);
  f(state.bindingCatalogue, snapshot.bindingCatalogue);
  f(state.bindingDefs, snapshot.bindingDefs);
  f(state.bindingDefCandidates, snapshot.bindingDefCandidates);
  f(state.vjoyMappings, snapshot.vjoyMappings);
  f(state.vjoyOutputDevices, snapshot.vjoyOutputDevices);
  f(state.vjoyMappingsSet, snapshot.vjoyMappingsSet);
  f(state.bindingExecutionTimings, snapshot.bindingExecutionTimings);
  f(state.gameID, snapshot.gameID);
  f(state.gameContent, snapshot.gameContent);
  f(state.contentUnavailable, snapshot.contentUnavailable);
  f(state.gameName, snapshot.gameName);
  f(state.personalityID, snapshot.personalityID);
  f(state.personalityPrompt, snapshot.personalityPrompt);
  f(state.allowLongerResponses, snapshot.allowLongerResponses);
  f(state.addressMeAs, snapshot.addressMeAs);
  f(state.allowUnverified, snapshot.allowUnverified);
  f(state.sessionStartTime, snapshot.sessionStartTime);
  f(state.activeBindingSetID, snapshot.bindingSetID);
  f(state.alwaysConfirmActions, snapshot.alwaysConfirmActions);
  f(state.ttsProvider, snapshot.ttsProvider);
  f(state.responseLocale, snapshot.responseLocale);
  f(state.systemResponseLocale, snapshot.systemResponseLocale);
  f(state.ttsVoiceID, snapshot.ttsVoiceID);
  f(state.ttsVoiceSettingsSignature, snapshot.ttsVoiceSettingsSignature);
  f(state.quickReactEnabled, snapshot.quickReactEnabled);
  f(state.seqRunner, snapshot.seqRunner);
  f(state.seqRuns, snapshot.seqRuns);
  f(state.sequencesEnabled, snapshot.sequencesEnabled);
  f(state.aiSequencesEnabled, snapshot.aiSequencesEnabled);
  f(state.seqIntMode, snapshot.seqIntMode);
}

}  // namespace

pipelineProfileConfigurationSnapshot CoreStage::captureProfileConfigurationSnapshotLocked() const {
  pipelineProfileConfigurationSnapshot s;
  eachProfileConfigurationField(ctx_, s, [](const auto& field, auto& taken) { taken = field; });
  return s;
}

void CoreStage::restoreProfileConfigurationSnapshotLocked(pipelineProfileConfigurationSnapshot s) {
  eachProfileConfigurationField(ctx_, s, [](auto& field, auto& next) { field = std::move(next); });
  ctx_.gameContentIdentity = gateway::ContentIdentity(ctx_.gameContent);
  response_->clearSequenceWorkLocked();
}

void CoreStage::advanceProfileGenerationsLocked() {
  ++ctx_.profileGeneration;
  ++ctx_.bindingGeneration;
  ++ctx_.confirmationPolicyGeneration;
  ++ctx_.executionPolicyGeneration;
}

CoreStage::resolverLocales CoreStage::resolverLocalesLocked() const {
  return {components_.resolver,          ctx_.speechLocale, ctx_.responseLocale,
          ctx_.personalityPrompt, ctx_.ttsProvider,  ctx_.allowLongerResponses};
}

void CoreStage::tellResolverLocales(const resolverLocales& l) {
  TrySetSpeechLocales(l.resolver, l.speech, l.response);
  TrySetTTSVariantContext(l.resolver, l.prompt, l.provider, l.response, l.longer);
}

}  // namespace ombrel::engine
