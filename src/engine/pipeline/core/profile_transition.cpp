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

pipelineProfileConfigurationSnapshot CoreStage::captureProfileConfigurationSnapshotLocked() const {
  pipelineProfileConfigurationSnapshot s;
  s.profileID = ctx_.activeProfileID;
  s.profileName = ctx_.activeProfileName;
  s.bindings = ctx_.bindings;
  s.bindingCatalogue = ctx_.bindingCatalogue;
  s.bindingDefs = ctx_.bindingDefs;
  s.bindingDefCandidates = ctx_.bindingDefCandidates;
  s.vjoyMappings = ctx_.vjoyMappings;
  s.vjoyOutputDevices = ctx_.vjoyOutputDevices;
  s.vjoyMappingsSet = ctx_.vjoyMappingsSet;
  s.bindingExecutionTimings = ctx_.bindingExecutionTimings;
  s.gameID = ctx_.gameID;
  s.gameContent = ctx_.gameContent;
  s.contentUnavailable = ctx_.contentUnavailable;
  s.gameName = ctx_.gameName;
  s.personalityID = ctx_.personalityID;
  s.personalityPrompt = ctx_.personalityPrompt;
  s.allowLongerResponses = ctx_.allowLongerResponses;
  s.addressMeAs = ctx_.addressMeAs;
  s.allowUnverified = ctx_.allowUnverified;
  s.sessionStartTime = ctx_.sessionStartTime;
  s.bindingSetID = ctx_.activeBindingSetID;
  s.alwaysConfirmActions = ctx_.alwaysConfirmActions;
  s.ttsProvider = ctx_.ttsProvider;
  s.responseLocale = ctx_.responseLocale;
  s.systemResponseLocale = ctx_.systemResponseLocale;
  s.ttsVoiceID = ctx_.ttsVoiceID;
  s.ttsVoiceSettingsSignature = ctx_.ttsVoiceSettingsSignature;
  s.quickReactEnabled = ctx_.quickReactEnabled;
  s.seqRunner = ctx_.seqRunner;
  s.seqRuns = ctx_.seqRuns;
  s.sequencesEnabled = ctx_.sequencesEnabled;
  s.aiSequencesEnabled = ctx_.aiSequencesEnabled;
  s.seqIntMode = ctx_.seqIntMode;
  return s;
}

void CoreStage::restoreProfileConfigurationSnapshotLocked(
    const pipelineProfileConfigurationSnapshot& s) {
  ctx_.activeProfileID = s.profileID;
  ctx_.activeProfileName = s.profileName;
  ctx_.bindings = s.bindings;
  ctx_.bindingCatalogue = s.bindingCatalogue;
  ctx_.bindingDefs = s.bindingDefs;
  ctx_.bindingDefCandidates = s.bindingDefCandidates;
  ctx_.vjoyMappings = s.vjoyMappings;
  ctx_.vjoyOutputDevices = s.vjoyOutputDevices;
  ctx_.vjoyMappingsSet = s.vjoyMappingsSet;
  ctx_.bindingExecutionTimings = s.bindingExecutionTimings;
  ctx_.gameID = s.gameID;
  ctx_.gameContent = s.gameContent;
  ctx_.gameContentIdentity = gateway::ContentIdentity(ctx_.gameContent);
  ctx_.contentUnavailable = s.contentUnavailable;
  ctx_.gameName = s.gameName;
  ctx_.personalityID = s.personalityID;
  ctx_.personalityPrompt = s.personalityPrompt;
  ctx_.allowLongerResponses = s.allowLongerResponses;
  ctx_.addressMeAs = s.addressMeAs;
  ctx_.allowUnverified = s.allowUnverified;
  ctx_.sessionStartTime = s.sessionStartTime;
  ctx_.activeBindingSetID = s.bindingSetID;
  ctx_.alwaysConfirmActions = s.alwaysConfirmActions;
  ctx_.ttsProvider = s.ttsProvider;
  ctx_.responseLocale = s.responseLocale;
  ctx_.systemResponseLocale = s.systemResponseLocale;
  ctx_.ttsVoiceID = s.ttsVoiceID;
  ctx_.ttsVoiceSettingsSignature = s.ttsVoiceSettingsSignature;
  ctx_.quickReactEnabled = s.quickReactEnabled;
  ctx_.seqRunner = s.seqRunner;
  ctx_.seqRuns = s.seqRuns;
  ctx_.sequencesEnabled = s.sequencesEnabled;
  ctx_.aiSequencesEnabled = s.aiSequencesEnabled;
  ctx_.seqIntMode = s.seqIntMode;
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
