#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

// Lists of candidates that hold nothing are left out.
BindingDefCandidateMap nonEmptyCandidates(const BindingDefCandidateMap& candidates) {
  BindingDefCandidateMap out;
  for (const auto& [action, list] : candidates) {
    if (!list.empty()) out.emplace(action, list);
  }
  return out;
}

}  // namespace

void CoreStage::noteProfileConfigurationMutationLocked() {
  if (ctx_.profileConfigurationTransitionActive) ++ctx_.profileConfigurationMutationGeneration;
}

bool Pipeline::transitionTokenValidLocked(const ProfileConfigurationTransition& t) const {
  return ctx_.profileConfigurationTransitionActive && t.generation_ != 0 &&
         t.generation_ == ctx_.profileConfigurationTransitionGeneration &&
         t.mutationGeneration_ == ctx_.profileConfigurationMutationGeneration && t.snapshot_;
}

bool Pipeline::ProfileConfigurationTransitionActive() {
  std::shared_lock lk(locks_.mu);
  return ctx_.profileConfigurationTransitionActive;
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

ProfileConfigurationTransition Pipeline::BeginProfileConfigurationTransition() {
  ProfileConfigurationTransition token;
  base::CancelFunc runningSequence;
  bool hadWarning;
  {
    std::unique_lock transition(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    token.snapshot_ = std::make_shared<const pipelineProfileConfigurationSnapshot>(
        core_.captureProfileConfigurationSnapshotLocked());
    token.generation_ = ctx_.profileConfigurationTransitionGeneration + 1;
    token.mutationGeneration_ = ctx_.profileConfigurationMutationGeneration;
    ctx_.profileConfigurationTransitionGeneration = token.generation_;
    ctx_.profileConfigurationTransitionActive = true;
    core_.advanceProfileGenerationsLocked();
    hadWarning = !run_.inputWarning.empty();
    run_.inputWarning.clear();
    listening_.resetProfilePTTInputLocked();
    runningSequence = response_.clearSequenceWorkLocked();
  }
  if (runningSequence) runningSequence();
  core_.invalidateNaturalCommandAuthority();
  if (hadWarning) core_.emitEngineState();
  return token;
}

bool Pipeline::ApplyProfileConfiguration(const ProfileConfigurationTransition& transition,
                                         const PipelineProfileConfiguration& configuration) {
  // The pipeline keeps its own copy: nothing of the caller's is held after this call.
  PipelineProfileConfiguration c = normalisePipelineProfileConfiguration(configuration);
  CoreStage::resolverLocales told;
  {
    std::unique_lock transitionLock(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    if (!transitionTokenValidLocked(transition)) return false;

    // The previous action is context only within the same profile and binding set.
    if (c.ProfileID != base::TrimmedUnicode(ctx_.activeProfileID) ||
        c.ActiveBindingSetID != ctx_.activeBindingSetID) {
      response_.forgetLastActionLocked();
    }
    ctx_.activeProfileID = c.ProfileID;
    ctx_.activeProfileName = c.ProfileName;
    ctx_.bindingCatalogue = std::move(c.Bindings);
    ctx_.bindings = GatewayBindingsForSpeechLocale(ctx_.bindingCatalogue, ctx_.speechLocale);
    ctx_.bindingDefs = std::move(c.BindingDefs);
    ctx_.bindingDefCandidates = nonEmptyCandidates(c.BindingDefCandidates);
    PipelineVJoyMappings joy = normalisePipelineVJoyMappings(c.VJoyMappings);
    ctx_.vjoyMappings = joy.remap.value_or(std::map<uint64_t, uint64_t>{});
    ctx_.vjoyOutputDevices = joy.outputs.value_or(std::set<uint64_t>{});
    ctx_.vjoyMappingsSet = joy.configured;
    ctx_.bindingExecutionTimings = c.BindingExecutionTimings;
    ctx_.gameID = c.GameID;
    ctx_.gameContent = std::move(c.GameContent);
    ctx_.gameContentIdentity = gateway::ContentIdentity(ctx_.gameContent);
    ctx_.contentUnavailable = c.ContentUnavailable;
    ctx_.gameName = c.GameName;
    ctx_.personalityID = c.PersonalityID;
    ctx_.personalityPrompt = c.PersonalityPrompt;
    ctx_.allowLongerResponses = c.AllowLongerResponses;
    ctx_.addressMeAs = c.AddressMeAs;
    ctx_.allowUnverified = c.AllowUnverifiedActions;
    ctx_.sessionStartTime = c.SessionStartTime;
    ctx_.activeBindingSetID = c.ActiveBindingSetID;
    ctx_.alwaysConfirmActions =
        confirmationActionSet(c.AlwaysConfirmActions).value_or(std::set<std::string>{});
    ctx_.ttsProvider = base::TrimmedUnicode(c.TTSProvider);
    ctx_.responseLocale = c.ResponseLocale;
    ctx_.systemResponseLocale = c.SystemResponseLocale;
    ctx_.ttsVoiceID = base::TrimmedUnicode(c.TTSVoiceID);
    ctx_.ttsVoiceSettingsSignature = c.TTSVoiceSettingsSignature;
    ctx_.quickReactEnabled = c.QuickReactEnabled;
    ctx_.seqRunner = c.SequenceRunner;
    ctx_.sequencesEnabled = c.SequencesEnabled;
    ctx_.aiSequencesEnabled = c.SequenceDraftingEnabled;
    ctx_.seqRuns = std::move(c.SequenceRuns);
    ctx_.seqIntMode = c.SequenceInterruptionMode;
    response_.clearSequenceWorkLocked();

    core_.advanceProfileGenerationsLocked();
    ++ctx_.profileConfigurationMutationGeneration;
    ctx_.profileConfigurationTransitionActive = false;
    told = core_.resolverLocalesLocked();
  }
  core_.tellResolverLocales(told);
  core_.invalidateNaturalCommandAuthority();
  return true;
}

bool Pipeline::AbortProfileConfigurationTransition(
    const ProfileConfigurationTransition& transition) {
  CoreStage::resolverLocales told;
  {
    std::unique_lock transitionLock(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    if (!transitionTokenValidLocked(transition)) return false;
    core_.restoreProfileConfigurationSnapshotLocked(*transition.snapshot_);
    ctx_.profileConfigurationTransitionActive = false;
    ++ctx_.profileConfigurationMutationGeneration;
    core_.advanceProfileGenerationsLocked();
    told = core_.resolverLocalesLocked();
  }
  core_.tellResolverLocales(told);
  core_.invalidateNaturalCommandAuthority();
  return true;
}

void Pipeline::SetSpeechLocales(const std::string& speechTag, const std::string& responseTag) {
  const std::string speech = catalogueLocaleOrDefault(speechTag);
  const std::string response =
      base::TrimmedUnicode(responseTag).empty() ? speech : catalogueLocaleOrDefault(responseTag);
  bool changed;
  CoreStage::resolverLocales told;
  {
    std::unique_lock transition(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    if (speech != ctx_.speechLocale) {
      ctx_.bindings = GatewayBindingsForSpeechLocale(ctx_.bindingCatalogue, speech);
      ++ctx_.bindingGeneration;
    }
    changed = speech != ctx_.speechLocale || response != ctx_.responseLocale;
    if (changed) {
      ctx_.speechLocale = speech;
      ctx_.responseLocale = response;
      ++ctx_.executionPolicyGeneration;
      core_.noteProfileConfigurationMutationLocked();
    }
    told = core_.resolverLocalesLocked();
  }
  core_.tellResolverLocales(told);
  if (changed) core_.invalidateNaturalCommandAuthority();
}

void Pipeline::SetSystemResponseLocale(const std::string& tag) {
  const std::string locale = catalogueLocaleOrDefault(tag);
  bool changed;
  {
    std::unique_lock transition(locks_.profileTransitionMu);
    std::unique_lock lk(locks_.mu);
    changed = locale != ctx_.systemResponseLocale;
    if (changed) {
      ctx_.systemResponseLocale = locale;
      ++ctx_.executionPolicyGeneration;
      core_.noteProfileConfigurationMutationLocked();
    }
  }
  if (changed) core_.invalidateNaturalCommandAuthority();
}

}  // namespace ombrel::engine
