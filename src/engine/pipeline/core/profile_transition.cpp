#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/interfaces/capabilities.h"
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

void Pipeline::noteProfileConfigurationMutationLocked() {
  if (profileConfigurationTransitionActive) ++profileConfigurationMutationGeneration;
}

bool Pipeline::transitionTokenValidLocked(const ProfileConfigurationTransition& t) const {
  return profileConfigurationTransitionActive && t.generation_ != 0 &&
         t.generation_ == profileConfigurationTransitionGeneration &&
         t.mutationGeneration_ == profileConfigurationMutationGeneration && t.snapshot_;
}

bool Pipeline::ProfileConfigurationTransitionActive() {
  std::shared_lock lk(mu);
  return profileConfigurationTransitionActive;
}

pipelineProfileConfigurationSnapshot Pipeline::captureProfileConfigurationSnapshotLocked() const {
  pipelineProfileConfigurationSnapshot s;
  s.profileID = activeProfileID;
  s.profileName = activeProfileName;
  s.bindings = bindings;
  s.bindingCatalogue = bindingCatalogue;
  s.bindingDefs = bindingDefs;
  s.bindingDefCandidates = bindingDefCandidates;
  s.vjoyMappings = vjoyMappings;
  s.vjoyOutputDevices = vjoyOutputDevices;
  s.vjoyMappingsSet = vjoyMappingsSet;
  s.bindingExecutionTimings = bindingExecutionTimings;
  s.gameID = gameID;
  s.gameContent = gameContent;
  s.contentUnavailable = contentUnavailable;
  s.gameName = gameName;
  s.personalityID = personalityID;
  s.personalityPrompt = personalityPrompt;
  s.allowLongerResponses = allowLongerResponses;
  s.addressMeAs = addressMeAs;
  s.allowUnverified = allowUnverified;
  s.sessionStartTime = sessionStartTime;
  s.bindingSetID = activeBindingSetID;
  s.alwaysConfirmActions = alwaysConfirmActions;
  s.ttsProvider = ttsProvider;
  s.responseLocale = responseLocale;
  s.systemResponseLocale = systemResponseLocale;
  s.ttsVoiceID = ttsVoiceID;
  s.ttsVoiceSettingsSignature = ttsVoiceSettingsSignature;
  s.quickReactEnabled = quickReactEnabled;
  s.seqRunner = seqRunner;
  s.seqRuns = seqRuns;
  s.sequencesEnabled = sequencesEnabled;
  s.aiSequencesEnabled = aiSequencesEnabled;
  s.seqIntMode = seqIntMode;
  return s;
}

void Pipeline::restoreProfileConfigurationSnapshotLocked(
    const pipelineProfileConfigurationSnapshot& s) {
  activeProfileID = s.profileID;
  activeProfileName = s.profileName;
  bindings = s.bindings;
  bindingCatalogue = s.bindingCatalogue;
  bindingDefs = s.bindingDefs;
  bindingDefCandidates = s.bindingDefCandidates;
  vjoyMappings = s.vjoyMappings;
  vjoyOutputDevices = s.vjoyOutputDevices;
  vjoyMappingsSet = s.vjoyMappingsSet;
  bindingExecutionTimings = s.bindingExecutionTimings;
  gameID = s.gameID;
  gameContent = s.gameContent;
  gameContentIdentity = gateway::ContentIdentity(gameContent);
  contentUnavailable = s.contentUnavailable;
  gameName = s.gameName;
  personalityID = s.personalityID;
  personalityPrompt = s.personalityPrompt;
  allowLongerResponses = s.allowLongerResponses;
  addressMeAs = s.addressMeAs;
  allowUnverified = s.allowUnverified;
  sessionStartTime = s.sessionStartTime;
  activeBindingSetID = s.bindingSetID;
  alwaysConfirmActions = s.alwaysConfirmActions;
  ttsProvider = s.ttsProvider;
  responseLocale = s.responseLocale;
  systemResponseLocale = s.systemResponseLocale;
  ttsVoiceID = s.ttsVoiceID;
  ttsVoiceSettingsSignature = s.ttsVoiceSettingsSignature;
  quickReactEnabled = s.quickReactEnabled;
  seqRunner = s.seqRunner;
  seqRuns = s.seqRuns;
  sequencesEnabled = s.sequencesEnabled;
  aiSequencesEnabled = s.aiSequencesEnabled;
  seqIntMode = s.seqIntMode;
  response_.clearSequenceWorkLocked();
}

void Pipeline::advanceProfileGenerationsLocked() {
  ++profileGeneration;
  ++bindingGeneration;
  ++confirmationPolicyGeneration;
  ++executionPolicyGeneration;
}

Pipeline::resolverLocales Pipeline::resolverLocalesLocked() const {
  return {resolver, speechLocale, responseLocale, personalityPrompt, ttsProvider,
          allowLongerResponses};
}

void Pipeline::tellResolverLocales(const resolverLocales& l) {
  TrySetSpeechLocales(l.resolver, l.speech, l.response);
  TrySetTTSVariantContext(l.resolver, l.prompt, l.provider, l.response, l.longer);
}

ProfileConfigurationTransition Pipeline::BeginProfileConfigurationTransition() {
  ProfileConfigurationTransition token;
  base::CancelFunc runningSequence;
  bool hadWarning;
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    token.snapshot_ = std::make_shared<const pipelineProfileConfigurationSnapshot>(
        captureProfileConfigurationSnapshotLocked());
    token.generation_ = profileConfigurationTransitionGeneration + 1;
    token.mutationGeneration_ = profileConfigurationMutationGeneration;
    profileConfigurationTransitionGeneration = token.generation_;
    profileConfigurationTransitionActive = true;
    advanceProfileGenerationsLocked();
    hadWarning = !inputWarning.empty();
    inputWarning.clear();
    listening_.resetProfilePTTInputLocked();
    runningSequence = response_.clearSequenceWorkLocked();
  }
  if (runningSequence) runningSequence();
  invalidateNaturalCommandAuthority();
  if (hadWarning) emitEngineState();
  return token;
}

bool Pipeline::ApplyProfileConfiguration(const ProfileConfigurationTransition& transition,
                                         const PipelineProfileConfiguration& configuration) {
  // The pipeline keeps its own copy: nothing of the caller's is held after this call.
  PipelineProfileConfiguration c = normalisePipelineProfileConfiguration(configuration);
  resolverLocales told;
  {
    std::unique_lock transitionLock(profileTransitionMu);
    std::unique_lock lk(mu);
    if (!transitionTokenValidLocked(transition)) return false;

    // The previous action is context only within the same profile and binding set.
    if (c.ProfileID != pipelineTrim(activeProfileID) ||
        c.ActiveBindingSetID != activeBindingSetID) {
      response_.forgetLastActionLocked();
    }
    activeProfileID = c.ProfileID;
    activeProfileName = c.ProfileName;
    bindingCatalogue = std::move(c.Bindings);
    bindings = GatewayBindingsForSpeechLocale(bindingCatalogue, speechLocale);
    bindingDefs = std::move(c.BindingDefs);
    bindingDefCandidates = nonEmptyCandidates(c.BindingDefCandidates);
    PipelineVJoyMappings joy = normalisePipelineVJoyMappings(c.VJoyMappings);
    vjoyMappings = joy.remap.value_or(std::map<uint64_t, uint64_t>{});
    vjoyOutputDevices = joy.outputs.value_or(std::set<uint64_t>{});
    vjoyMappingsSet = joy.configured;
    bindingExecutionTimings = c.BindingExecutionTimings;
    gameID = c.GameID;
    gameContent = std::move(c.GameContent);
    gameContentIdentity = gateway::ContentIdentity(gameContent);
    contentUnavailable = c.ContentUnavailable;
    gameName = c.GameName;
    personalityID = c.PersonalityID;
    personalityPrompt = c.PersonalityPrompt;
    allowLongerResponses = c.AllowLongerResponses;
    addressMeAs = c.AddressMeAs;
    allowUnverified = c.AllowUnverifiedActions;
    sessionStartTime = c.SessionStartTime;
    activeBindingSetID = c.ActiveBindingSetID;
    alwaysConfirmActions = confirmationActionSet(c.AlwaysConfirmActions).value_or(std::set<std::string>{});
    ttsProvider = pipelineTrim(c.TTSProvider);
    responseLocale = c.ResponseLocale;
    systemResponseLocale = c.SystemResponseLocale;
    ttsVoiceID = pipelineTrim(c.TTSVoiceID);
    ttsVoiceSettingsSignature = c.TTSVoiceSettingsSignature;
    quickReactEnabled = c.QuickReactEnabled;
    seqRunner = c.SequenceRunner;
    sequencesEnabled = c.SequencesEnabled;
    aiSequencesEnabled = c.SequenceDraftingEnabled;
    seqRuns = std::move(c.SequenceRuns);
    seqIntMode = c.SequenceInterruptionMode;
    response_.clearSequenceWorkLocked();

    advanceProfileGenerationsLocked();
    ++profileConfigurationMutationGeneration;
    profileConfigurationTransitionActive = false;
    told = resolverLocalesLocked();
  }
  tellResolverLocales(told);
  invalidateNaturalCommandAuthority();
  return true;
}

bool Pipeline::AbortProfileConfigurationTransition(
    const ProfileConfigurationTransition& transition) {
  resolverLocales told;
  {
    std::unique_lock transitionLock(profileTransitionMu);
    std::unique_lock lk(mu);
    if (!transitionTokenValidLocked(transition)) return false;
    restoreProfileConfigurationSnapshotLocked(*transition.snapshot_);
    profileConfigurationTransitionActive = false;
    ++profileConfigurationMutationGeneration;
    advanceProfileGenerationsLocked();
    told = resolverLocalesLocked();
  }
  tellResolverLocales(told);
  invalidateNaturalCommandAuthority();
  return true;
}

void Pipeline::SetSpeechLocales(const std::string& speechTag, const std::string& responseTag) {
  const std::string speech = catalogueLocaleOrDefault(speechTag);
  const std::string response =
      pipelineTrim(responseTag).empty() ? speech : catalogueLocaleOrDefault(responseTag);
  bool changed;
  resolverLocales told;
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    if (speech != speechLocale) {
      bindings = GatewayBindingsForSpeechLocale(bindingCatalogue, speech);
      ++bindingGeneration;
    }
    changed = speech != speechLocale || response != responseLocale;
    if (changed) {
      speechLocale = speech;
      responseLocale = response;
      ++executionPolicyGeneration;
      noteProfileConfigurationMutationLocked();
    }
    told = resolverLocalesLocked();
  }
  tellResolverLocales(told);
  if (changed) invalidateNaturalCommandAuthority();
}

void Pipeline::SetSystemResponseLocale(const std::string& tag) {
  const std::string locale = catalogueLocaleOrDefault(tag);
  bool changed;
  {
    std::unique_lock transition(profileTransitionMu);
    std::unique_lock lk(mu);
    changed = locale != systemResponseLocale;
    if (changed) {
      systemResponseLocale = locale;
      ++executionPolicyGeneration;
      noteProfileConfigurationMutationLocked();
    }
  }
  if (changed) invalidateNaturalCommandAuthority();
}

}  // namespace ombrel::engine
