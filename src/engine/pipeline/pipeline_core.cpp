// The pipeline's own operations on start and stop, the state, the profile configuration and its
// transitions (the owner holds the transition's token; the core does the work).
#include "engine/pipeline/pipeline.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/response/manual_literal.h"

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

base::Error Pipeline::Start() { return core_.Start(); }

base::Error Pipeline::StartWithRuntimeActivation(std::function<void()> activation) {
  return core_.StartWithRuntimeActivation(std::move(activation));
}

base::Error Pipeline::Stop() { return core_.Stop(); }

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

bool Pipeline::transitionTokenValidLocked(const ProfileConfigurationTransition& t) const {
  return ctx_.profileConfigurationTransitionActive && t.generation_ != 0 &&
         t.generation_ == ctx_.profileConfigurationTransitionGeneration &&
         t.mutationGeneration_ == ctx_.profileConfigurationMutationGeneration && t.snapshot_;
}

bool Pipeline::ProfileConfigurationTransitionActive() {
  std::shared_lock lk(locks_.mu);
  return ctx_.profileConfigurationTransitionActive;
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
    pipelineProfileConfigurationSnapshot next;
    next.profileID = c.ProfileID;
    next.profileName = c.ProfileName;
    next.bindingCatalogue = std::move(c.Bindings);
    next.bindings = GatewayBindingsForSpeechLocale(next.bindingCatalogue, ctx_.speechLocale);
    next.bindingDefs = std::move(c.BindingDefs);
    next.bindingDefCandidates = nonEmptyCandidates(c.BindingDefCandidates);
    PipelineVJoyMappings joy = normalisePipelineVJoyMappings(c.VJoyMappings);
    next.vjoyMappings = joy.remap.value_or(std::map<uint64_t, uint64_t>{});
    next.vjoyOutputDevices = joy.outputs.value_or(std::set<uint64_t>{});
    next.vjoyMappingsSet = joy.configured;
    next.bindingExecutionTimings = c.BindingExecutionTimings;
    next.gameID = c.GameID;
    next.gameContent = std::move(c.GameContent);
    next.contentUnavailable = c.ContentUnavailable;
    next.gameName = c.GameName;
    next.personalityID = c.PersonalityID;
    next.personalityPrompt = c.PersonalityPrompt;
    next.allowLongerResponses = c.AllowLongerResponses;
    next.addressMeAs = c.AddressMeAs;
    next.allowUnverified = c.AllowUnverifiedActions;
    next.sessionStartTime = c.SessionStartTime;
    next.bindingSetID = c.ActiveBindingSetID;
    next.alwaysConfirmActions =
        confirmationActionSet(c.AlwaysConfirmActions).value_or(std::set<std::string>{});
    next.ttsProvider = base::TrimmedUnicode(c.TTSProvider);
    next.responseLocale = c.ResponseLocale;
    next.systemResponseLocale = c.SystemResponseLocale;
    next.ttsVoiceID = base::TrimmedUnicode(c.TTSVoiceID);
    next.ttsVoiceSettingsSignature = c.TTSVoiceSettingsSignature;
    next.quickReactEnabled = c.QuickReactEnabled;
    next.seqRunner = c.SequenceRunner;
    next.sequencesEnabled = c.SequencesEnabled;
    next.aiSequencesEnabled = c.SequenceDraftingEnabled;
    next.seqRuns = std::move(c.SequenceRuns);
    next.seqIntMode = c.SequenceInterruptionMode;
    core_.restoreProfileConfigurationSnapshotLocked(std::move(next));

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

bool Pipeline::HasExecutableBindings() {
  std::shared_ptr<InputInjector> injector;
  {
    std::shared_lock lk(locks_.mu);
    if (base::TrimmedUnicode(ctx_.activeProfileID).empty() || ctx_.profileConfigurationTransitionActive)
      return false;
    if (!ctx_.bindingDefs.empty()) return true;
    injector = components_.executor;
  }
  // The injector's policy snapshot is taken without the state lock.
  std::optional<KeyComboAdmission> admission;
  if (std::dynamic_pointer_cast<KeyComboAdmissionProvider>(injector)) {
    admission = KeyComboAdmissionOf(injector);
  }

  std::shared_lock lk(locks_.mu);
  // The profile may have changed while the lock was released.
  const std::string profileID = base::TrimmedUnicode(ctx_.activeProfileID);
  if (profileID.empty() || ctx_.profileConfigurationTransitionActive) return false;
  if (!ctx_.bindingDefs.empty()) return true;
  auto readiness = std::dynamic_pointer_cast<ManualCommandReadinessResolver>(components_.resolver);
  if (!readiness) return false;

  const bool haveInjector = components_.executor != nullptr;
  // Runs under the read side of mu: it reads the vJoy mappings.
  auto executable = [&](const ResolveResult& r) -> bool {
    if (!ManualOnlyResultAllowed(r)) return false;
    if (r.ActionType == "key" || r.ActionType == "keyboard" || r.ActionType == "key_press") {
      auto keys = explicitManualLiteralCombo(r);
      if (!keys || !haveInjector) return false;
      return !admission || (*admission)(*keys);
    }
    if (r.ActionType == "mouse") {
      return explicitManualLiteralMouseButton(r).has_value() && haveInjector;
    }
    if (r.ActionType == "vjoy") {
      auto spec = explicitManualLiteralVJoyButton(r);
      if (!spec || !std::dynamic_pointer_cast<VJoyButtonReadiness>(components_.vjoy)) return false;
      auto parsed = parseVJoyButtonSpec(*spec);
      if (!parsed) return false;
      uint64_t device = parsed->device;
      if (auto it = ctx_.vjoyMappings.find(device); it != ctx_.vjoyMappings.end()) {
        device = it->second;
      } else if (ctx_.vjoyMappingsSet && !ctx_.vjoyOutputDevices.contains(device)) {
        return false;
      }
      return VJoyButtonAvailableOf(components_.vjoy, device, parsed->button);
    }
    return false;
  };
  return readiness->HasExecutableManualCommand(profileID, executable);
}

VoiceEngineState Pipeline::GetState() { return core_.GetState(); }

void Pipeline::ResumeListeningSilently() {
  pipelineStateTransition t;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return;
    std::unique_lock lk(locks_.mu);
    if (run_.state != EngineState::kIdle) return;
    t = core_.setStateLocked(EngineState::kListening);
  }
  core_.emitStateTransition(t);
}

}  // namespace ombrel::engine
