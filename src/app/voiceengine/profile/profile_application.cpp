// Putting a profile into force on the running pipeline as one published configuration, and
// clearing it; the profile's voice, watchers and thinking fillers; the spoken binding-set
// switch and the profile lookup every part of the service uses.
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/commands/manual_index_service.h"
#include "app/profiles/pack_confirmation.h"
#include "app/settings/normalize.h"
#include "app/voiceengine/profile/gateway_bindings_map.h"
#include "app/voiceengine/profile/profile_sequences.h"
#include "app/voiceengine/start/runtime_features.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/sound/tone.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "engine/waiting/waiting.h"

namespace ombrel::app {
namespace {

std::string activeProfileIDOf(engine::Pipeline* p) {
  return p ? std::string(base::TrimUnicodeSpace(p->GetState().ActiveProfileID)) : std::string();
}

// "publish profile configuration"
const base::Error& errPublishProfileConfiguration() {
  static const base::Error err = base::Error::New("publish profile configuration");
  return err;
}

engine::PipelineProfileConfiguration clearedConfiguration(const Settings& settings) {
  engine::PipelineProfileConfiguration c;
  c.BindingExecutionTimings = {25, 80, 2000};
  c.ResponseLocale = globalResponseLocale(settings);
  c.SystemResponseLocale = c.ResponseLocale;
  return c;
}

// A configuration change during a transition makes its token stale for the abort too, which
// would leave the pipeline treating its profile as changing (no natural commands, no
// executable bindings) until the next transition. Only this service opens transitions, under
// mu, so the open one is the caller's: close it over the configuration in force now.
void closeStaleTransition(engine::Pipeline& p) {
  if (p.ProfileConfigurationTransitionActive()) {
    static_cast<void>(p.AbortProfileConfigurationTransition(p.BeginProfileConfigurationTransition()));
  }
}

void setExecutorVJoyMappings(engine::CommandExecutor* executor,
                             const std::vector<engine::VJoyDeviceMapping>& mappings) {
  if (auto* receiver = dynamic_cast<engine::VJoyMappingReceiver*>(executor)) receiver->SetVJoyMappings(mappings);
}

}  // namespace

// ---------------- SetProfile ----------------

base::Error VoiceEngineService::SetProfile(const std::string& profileID) {
  std::lock_guard lk(mu);
  if (base::TrimUnicodeSpace(profileID).empty()) {
    profiles_.clearProfileFromPipelineLocked();
    return {};
  }
  std::optional<Profile> profile = profiles_.storedProfileToApply(profileID);
  if (!profile) return base::Error::Format("profile not found: {}", profileID);
  // Before anything changes, running or not: a profile the engine could not start on is not put
  // into force, so an edit that made it so is put back by the caller.
  if (base::Error err = missingPTTBinding(profile)) return base::Wrap(err, "set wake words");

  const std::string previousID = activeProfileIDOf(pipeline.get());
  const bool switching = !previousID.empty() && previousID != profileID;
  if (switching) profiles_.stopWatchersForProfileLocked(previousID);
  if (base::Error err = profiles_.applyProfileToPipelineLocked(std::move(profile))) {
    // The previous profile is still the one in force: so are its watchers.
    if (switching && activeProfileIDOf(pipeline.get()) == previousID) {
      base::Outf("Failed to apply profile {}: {}; restarting the watchers of profile {}\n", profileID,
                 err.Message(), previousID);
      profiles_.startWatchersForProfileLocked(previousID);
    }
    return err;
  }
  profiles_.startWatchersForProfileLocked(profileID);
  return {};
}

// ---------------- Apply and clear ----------------

std::optional<Profile> ServiceProfiles::storedProfileToApply(const std::string& profileID) {
  if (!shared_.profileService) return std::nullopt;
  if (shared_.manualIndexService && shared_.manualIndexService->readsProfileCommands()) {
    return shared_.profileService->GetProfileWithoutCommands(profileID);
  }
  return shared_.profileService->GetProfile(profileID);
}

base::Error ServiceProfiles::applyProfileToPipelineLocked(const std::optional<Profile>& requested) {
  if (!shared_.pipeline || !requested) return {};
  return applyProfileToPipelineLocked(std::optional<Profile>(requested));
}

base::Error ServiceProfiles::applyProfileToPipelineLocked(std::optional<Profile>&& requested) {
  if (!shared_.pipeline || !requested) return {};
  // Held as an optional: the steps that also clear a profile take one, and a Profile handed to
  // them would be copied whole for each, a large profile's commands and all.
  std::optional<Profile> held = std::move(requested);
  requested.reset();
  Profile& profile = *held;
  if (shared_.profileService) {
    if (base::Error err = shared_.profileService->reconcileConfirmationDefaults(profile)) return err;
  } else {
    reconcileCurrentPackConfirmations(profile, {});
  }

  const std::string previousID = activeProfileIDOf(shared_.pipeline.get());
  const std::optional<Profile> previous = previousID.empty() ? std::nullopt : storedProfileToApply(previousID);
  // What a refused publication puts back.
  const std::shared_ptr<engine::TTSEngine> previousEngine = shared_.activeTTS();
  const std::string previousVoiceID = shared_.activeVoiceID;

  const engine::ProfileConfigurationTransition token = shared_.pipeline->BeginProfileConfigurationTransition();
  shared_.pipeline->ClearResolvePolicy();
  if (shared_.bindingSvc) shared_.bindingSvc->InvalidateCache(profile.ID);

  const std::vector<engine::VJoyDeviceMapping> mappings(profile.VjoyMappings.begin(), profile.VjoyMappings.end());
  std::map<int64_t, base::Error> acquisitions = applyVJoyProfileHardwareLocked(held);
  std::optional<engine::BindingDefMap> executableDefs;
  engine::BindingDefCandidateMap executableCandidates;
  if (shared_.bindingSvc) {
    executableBindings prepared = prepareExecutableBindings(profile.ID, mappings, acquisitions);
    executableDefs = std::move(prepared.defs);
    executableCandidates = std::move(prepared.candidates);
  }
  loadResolverProfileWithAuthorityLocked(profile, executableDefs);
  if (shared_.correction) shared_.correction->SetActiveProfile(profile.ID);
  if (base::Error err = syncProfileVoiceLocked(profile)) {
    base::Outf("Failed to apply profile voice: {}\n", err.Message());
  }
  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};

  const std::vector<Sequence> sequences = applicableSequences(profile);
  engine::PipelineProfileConfiguration c;
  if (executableDefs && !executableDefs->empty()) {
    if (std::optional<engine::BindingCatalogue> gateway =
            buildGatewayBindingsMap(shared_.bindingSvc.get(), profile.ID)) {
      for (const auto& [actionID, def] : *executableDefs) {
        if (auto it = gateway->find(actionID); it != gateway->end()) c.Bindings.emplace(actionID, it->second);
      }
    }
  }
  const ProfileIdentity identity = profileIdentityOf(profile);
  const SpeechAssembly signatures({.settings = shared_.settingsService.get()});
  c.ProfileID = profile.ID;
  c.ProfileName = profile.Name;
  if (executableDefs) c.BindingDefs = *executableDefs;
  c.BindingDefCandidates = std::move(executableCandidates);
  c.VJoyMappings = mappings;
  c.BindingExecutionTimings = profile.BindingExecutionTimings;
  c.GameID = profileResolveGameID(&identity);
  c.GameContent = profileResolveContent(&identity, shared_.gameConfigs);
  c.ContentUnavailable = profileContentUnavailable(&identity, shared_.gameConfigs);
  c.GameName = profile.Game;
  c.PersonalityID = profile.PersonalityID;
  c.PersonalityPrompt =
      getPersonalityPrompt(shared_.personalityService.get(), gamePersonalities, profile.PersonalityID);
  c.AllowLongerResponses = profile.AllowLongerResponses;
  c.AddressMeAs = profile.AddressMeAs;
  c.AllowUnverifiedActions = profile.AllowUnverifiedActions;
  c.SessionStartTime = profileTimestamp();
  c.ActiveBindingSetID = profile.ActiveBindingSetID;
  c.AlwaysConfirmActions = profile.AlwaysConfirmActions;
  c.TTSProvider = ttsProviderForVoiceID(shared_.activeVoiceID);
  c.ResponseLocale = effectiveResponseLocale(profile.ResponseLanguage, settings);
  c.SystemResponseLocale = globalResponseLocale(settings);
  c.TTSVoiceID = shared_.activeVoiceID;
  c.TTSVoiceSettingsSignature = signatures.voiceSettingsSignature(shared_.activeVoiceID);
  c.QuickReactEnabled = settings.Engine.QuickReact && profile.QuickReactEnabled;
  c.SequenceRunner = buildSequenceRunnerLocked(executableDefs);
  c.SequenceRuns = convertProfileSequenceRuns(sequences);
  c.SequencesEnabled = !sequences.empty();
  c.SequenceDraftingEnabled = profile.SequencesEnabled;
  c.SequenceInterruptionMode = profile.SequenceInterruptionMode;

  if (!shared_.pipeline->ApplyProfileConfiguration(token, c)) {
    // Another transition or a configuration change came first: the previous profile stays in
    // force, and with it its resolver data, devices, cloaking and voice.
    if (previous) {
      loadResolverProfileWithAuthorityLocked(previous);
      if (shared_.correction) shared_.correction->SetActiveProfile(previous->ID);
    } else {
      clearResolverProfileLocked();
      if (shared_.correction) shared_.correction->SetActiveProfile("");
    }
    std::map<int64_t, base::Error> restored = applyVJoyProfileHardwareLocked(previous);
    if (previous && shared_.bindingSvc) {
      const std::vector<engine::VJoyDeviceMapping> old(previous->VjoyMappings.begin(), previous->VjoyMappings.end());
      static_cast<void>(prepareExecutableBindings(previous->ID, old, restored));  // re-acquires its devices
    }
    if (shared_.activeTTS() != previousEngine) {
      if (previousEngine) static_cast<void>(shared_.pipeline->SetTTS(newServiceFallbackTTS(previousEngine)));
      shared_.setActiveTTSLocked(previousEngine, previousVoiceID);
    }
    if (!shared_.pipeline->AbortProfileConfigurationTransition(token)) {
      closeStaleTransition(*shared_.pipeline);
      return base::WrapWithMessage(errPublishProfileConfiguration(),
                                   "publish profile configuration: profile configuration transition became stale");
    }
    // The policy was cleared for the new profile; the one in force gets its own back.
    if (previous) queueResolvePolicyRefreshLocked(previous);
    return errPublishProfileConfiguration();
  }

  setExecutorVJoyMappings(shared_.seqCommandExecutor.get(), mappings);
  applyThinkingFillersForProfileLocked(profile);
  shared_.pipeline->SetPTTToneConfig(profile.PttToneEnabled, [audio = shared_.malgoCtx] {
    static_cast<void>(tts::playTone(base::Context::Background(), audio.get(), nullptr));
  });
  shared_.pipeline->SetTTSVolume(settings.Audio.OutputVolume);
  shared_.pipeline->SetThinkingFillerDelay(std::chrono::milliseconds(settings.Engine.WaitTimeMs));
  if (std::shared_ptr<engine::TTSEngine> speech = shared_.activeTTS(); speech && !shared_.activeVoiceID.empty()) {
    const tts::PiperSynthesisOptions options = signatures.currentPiperSynthesisOptions(shared_.activeVoiceID);
    shared_.pipeline->ApplyVoiceSettingsSignature(signatures.voiceSettingsSignature(shared_.activeVoiceID),
                                                  [speech, options] {
                                                    if (auto* piper = dynamic_cast<tts::PiperCLI*>(speech.get()))
                                                      piper->SetSynthesisOptions(options);
                                                  });
  }
  applyPTTProfileLocked(profile);
  applySniperProfileLocked(held);
  if (base::Error err = engineStart_.applyWakeWordsLocked(held))
    base::Outf("Failed to apply wake words: {}\n", err.Message());
  shared_.pipeline->ResumeListeningSilently();
  queueResolvePolicyRefreshLocked(held);
  return {};
}

void ServiceProfiles::clearProfileFromPipelineLocked() {
  std::optional<engine::ProfileConfigurationTransition> token;
  if (shared_.pipeline) {
    if (const std::string id = activeProfileIDOf(shared_.pipeline.get()); !id.empty()) stopWatchersForProfileLocked(id);
    token = shared_.pipeline->BeginProfileConfigurationTransition();
  }
  setExecutorVJoyMappings(shared_.seqCommandExecutor.get(), {});
  static_cast<void>(applyVJoyProfileHardwareLocked(std::nullopt));
  clearResolverProfileLocked();
  if (shared_.correction) shared_.correction->SetActiveProfile("");
  cancelResolvePolicyRefreshLocked();
  if (shared_.pipeline) {
    const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
    if (!shared_.pipeline->ApplyProfileConfiguration(*token, clearedConfiguration(settings)) &&
        !shared_.pipeline->AbortProfileConfigurationTransition(*token)) {
      closeStaleTransition(*shared_.pipeline);
    }
  }
  clearPTTProfileLocked();
  applySniperProfileLocked(std::nullopt);
  // Only the system wake word (or key) is left.
  static_cast<void>(engineStart_.applyWakeWordsLocked(std::nullopt));
}

// ---------------- The profile's voice ----------------

base::Error ServiceProfiles::syncProfileVoiceLocked(const Profile& profile) {
  if (!shared_.pipeline) return {};
  const std::string wanted = getProfileVoiceID(profile.ID);
  std::optional<tts::Voice> voice = tts::GetVoice(wanted);
  if (!voice) voice = localFallbackVoice();
  if (!voice) return base::Error::Format("voice not found: {}", wanted);
  // A local voice whose files are missing or damaged gives way as the start's does: to the local
  // fallback voice when that one can speak, else to the system voice. Without models to look in
  // nothing is known of the files, and the voice is kept.
  const SpeechAssembly& assembly = engineStart_.startSpeechAssembly();
  auto cannotSpeak = [&](const tts::Voice& v) {
    return assembly.inputs().models && !assembly.voiceSpeaks(v).speaks();
  };
  if (cannotSpeak(*voice)) {
    std::optional<tts::Voice> fallback = localFallbackVoice();
    voice = fallback && !cannotSpeak(*fallback) ? fallback : tts::GetVoice("sapi-default");
    if (!voice) return base::Error::Format("voice not found: {}", wanted);
  }
  if (voice->ID != wanted) {
    base::Outf("Profile voice {} is not available; speaking with fallback voice {}\n", wanted, voice->ID);
  }
  if (shared_.activeTTS() && shared_.activeVoiceID == voice->ID) {
    syncPipelineVoiceContextLocked(shared_.pipeline.get(), &*voice,
                                   SpeechAssembly({.settings = shared_.settingsService.get()}));
    return {};
  }
  return base::Wrap(replacePipelineVoiceLocked(*voice), "set profile tts in pipeline");
}

base::Error ServiceProfiles::replacePipelineVoiceLocked(const tts::Voice& voice) {
  if (!shared_.pipeline) return base::Error::New("pipeline not initialized");
  if (!shared_.factories.createTTSEngine) return factoryUnavailable("TTS engine");
  serviceFactories::TTSResult built = shared_.factories.createTTSEngine(voice);
  if (!built) return built.error();
  std::shared_ptr<engine::TTSEngine> engine = std::move(*built);
  if (base::Error err = shared_.pipeline->SetTTS(newServiceFallbackTTS(engine))) return err;
  shared_.setActiveTTSLocked(std::move(engine), voice.ID);
  syncPipelineVoiceContextLocked(shared_.pipeline.get(), &voice,
                                 SpeechAssembly({.settings = shared_.settingsService.get()}));
  if (!shared_.pipeline->ProfileConfigurationTransitionActive()) refreshSequenceRunnerLocked();
  return {};
}

std::string ServiceProfiles::getProfileVoiceID(const std::string& profileID) {
  std::optional<Profile> profile = shared_.findProfileWithoutCommandsByIDOrActive(profileID);
  if (!profile) return tts::kDefaultVoiceID;
  const ProfileIdentity identity = profileIdentityOf(*profile);
  return profileVoiceID(&identity);
}

// ---------------- Watchers and fillers ----------------

void ServiceProfiles::startWatchersForProfileLocked(const std::string& profileID) {
  if (!shared_.watcherEngine || profileID.empty()) return;
  base::Result<std::vector<engine::WatcherConfig>> watchers = shared_.watcherEngine->GetWatchers(profileID);
  if (!watchers) {
    base::Outf("[Watchers] failed to load watchers for profile {}: {}\n", profileID, watchers.error().Message());
    return;
  }
  for (const engine::WatcherConfig& w : *watchers) {
    if (!w.Enabled) continue;
    if (base::Error err = shared_.watcherEngine->StartWatcher(w.ID)) {
      base::Outf("[Watchers] failed to start watcher {}: {}\n", w.ID, err.Message());
    }
  }
}

void ServiceProfiles::stopWatchersForProfileLocked(const std::string& profileID) {
  if (!shared_.watcherEngine) return;
  base::Result<std::vector<engine::WatcherConfig>> watchers = shared_.watcherEngine->GetWatchers(profileID);
  if (!watchers) {
    base::Outf("[Watchers] failed to load watchers for stop: {}\n", watchers.error().Message());
    return;
  }
  for (const engine::WatcherConfig& w : *watchers) {
    if (base::Error err = shared_.watcherEngine->StopWatcher(w.ID)) {
      base::Outf("[Watchers] failed to stop watcher {}: {}\n", w.ID, err.Message());
    }
  }
}

void ServiceProfiles::applyThinkingFillersForProfileLocked(const Profile& profile) {
  if (!shared_.pipeline) return;
  const ProfileIdentity identity = profileIdentityOf(profile);
  const std::string personality(base::TrimUnicodeSpace(profile.PersonalityID));
  const std::string gameID = profileResolveGameID(&identity);
  shared_.pipeline->SetThinkingFillers(gameID, personality, waiting::BankForPersonality(personality));
  if (!profile.DynamicWaitingResponses) return;
  // Off mu: the prefetch may wait on the gateway, and takes mu itself to install what it got.
  shared_.runDetached([this, id = profile.ID, gameID, personality] {
    if (thinkingFillerPrefetch) {
      thinkingFillerPrefetch(id, gameID, personality);
    } else {
      static_cast<void>(speech_.prefetchThinkingFillerForProfile(id, gameID, personality));
    }
  });
}

// ---------------- Binding-set switch and lookup ----------------

base::Result<std::string> ServiceProfiles::switchBindingSetByName(const std::string& rawProfileID,
                                                                  const std::string& rawSetName) {
  const std::string profileID(base::TrimUnicodeSpace(rawProfileID));
  const std::string setName(base::TrimUnicodeSpace(rawSetName));
  if (profileID.empty()) return base::Fail(base::Error::New("profile id required"));
  if (setName.empty()) return base::Fail(base::Error::New("binding set name required"));
  if (!shared_.profileService) return base::Fail(base::Error::New("profile service unavailable"));
  if (!profileMutations) return base::Fail(base::Error::New("profile transition coordinator unavailable"));
  std::optional<Profile> profile = shared_.profileService->GetProfile(profileID);
  if (!profile) return base::Fail(base::Error::Format("profile not found: {}", profileID));
  const BindingSet* match = nullptr;
  for (const BindingSet& set : profile->BindingSets) {
    if (base::TrimLower(set.Name) == base::TrimLower(setName)) {
      match = &set;
      break;
    }
  }
  if (!match) return base::Fail(base::Error::Format("binding set not found: {}", setName));
  const std::string setID = match->ID;
  const std::string matched(base::TrimUnicodeSpace(match->Name));
  TRY(profileMutations->mutateProfileRuntimeAware(
      profileID, [&] { return shared_.profileService->SetActiveBindingSet(profileID, setID); }));
  events_.emitEvent("tts", {{"phrase", "Switched to " + matched + " bindings"}});
  return matched;
}

}  // namespace ombrel::app
