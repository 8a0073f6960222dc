// The profile runtime of the voice engine service, an object of its own: applying a profile to
// the running engine (the pipeline's configuration, the resolver's commands, push-to-talk,
// focus capture and the vJoy hardware), the resolve-language policy refresh and the screen
// watchers' actions. It owns their state; every `...Locked` step runs under the service's mu.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/cache_authority.h"
#include "app/profiles/profile.h"
#include "app/settings/settings.h"
#include "app/tooling/starter_generation.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/profile/profile_state.h"
#include "app/voiceengine/profile/resolve_policy_refresh.h"
#include "app/voiceengine/start/start_links.h"
#include "base/errors/error.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/voices/voice.h"
#include "engine/records/watcher_config.h"

namespace ombrel::app {

class EngineStart;
class ServiceEvents;
class ServiceGateway;
class ServiceSpeech;

class ServiceProfiles : private ProfileRuntimeState,  // profile_state.h
                       private PolicyRefreshState,
                       private WatcherActionState,
                       public StartProfiles {  // start/start_links.h
 public:
  ServiceProfiles(ServiceShared& shared, const serviceOperations& ops, EngineStart& engineStart, ServiceEvents& events,
                  ServiceGateway& gateway, ServiceSpeech& speech)
      : shared_(shared),
        ops_(ops),
        engineStart_(engineStart),
        events_(events),
        gateway_(gateway),
        speech_(speech) {}
  ServiceProfiles(const ServiceProfiles&) = delete;
  ServiceProfiles& operator=(const ServiceProfiles&) = delete;

  // --- Wiring, before the UI can call the service ---
  void setProfileMutations(std::shared_ptr<engineProfileMutations> mutations) { profileMutations = std::move(mutations); }
  void setGamePersonalities(GamePersonalityLookup lookup) { gamePersonalities = std::move(lookup); }
  const GamePersonalityLookup& gamePersonalityLookup() const { return gamePersonalities; }
  void setProfileCoordinator(std::shared_ptr<watcherProfileCoordinator> coordinator) {
    profileCoordinator = std::move(coordinator);
  }
  void setPolicySnapshotStore(std::shared_ptr<resolver::PolicySnapshotStore> store) override {
    policySnapshotStore = std::move(store);
  }
  const std::shared_ptr<resolver::PolicySnapshotStore>& policySnapshots() const override {
    return policySnapshotStore;
  }
  // The refresh's clock: the one set by tests, else the system clock.
  base::Clock& policyClock() const { return policyRefreshClock ? *policyRefreshClock : base::SystemClock(); }

  // --- Profile application (profile_application.cpp) ---
  // Nothing to do (and success) without a pipeline or without a profile. A refused publication
  // ("publish profile configuration") leaves the previous profile's configuration, vJoy
  // devices, cloaking, executor mappings and voice in force.
  base::Error applyProfileToPipelineLocked(const std::optional<Profile>& profile) override;
  // The same, taking over the caller's copy instead of making one.
  base::Error applyProfileToPipelineLocked(std::optional<Profile>&& profile);
  // The stored profile as applying it (and putting it back) reads it: without its commands
  // when the index service takes them from the store itself.
  std::optional<Profile> storedProfileToApply(const std::string& profileID);
  void clearProfileFromPipelineLocked();
  // Builds, wraps and installs the voice's engine; an error changes nothing.
  base::Error replacePipelineVoiceLocked(const tts::Voice& voice);
  // Failures are printed.
  void startWatchersForProfileLocked(const std::string& profileID) override;
  void stopWatchersForProfileLocked(const std::string& profileID) override;
  // The spoken binding-set switch: the matched set's name, trimmed. Does not take mu.
  base::Result<std::string> switchBindingSetByName(const std::string& profileID,
                                                   const std::string& setName);
  // The profile's voice, or the default voice; an empty ID means the active profile.
  std::string getProfileVoiceID(const std::string& profileID) override;

  // --- The resolver (resolver_profile.cpp) ---
  // Nothing without a profile or without a resolver. The authority is handed in only by a
  // caller that already holds a current one.
  void loadResolverProfileWithAuthorityLocked(
      const std::optional<Profile>& profile,
      const std::optional<engine::BindingDefMap>& executableBindingDefs = std::nullopt,
      const std::optional<cacheOperationAuthority>& authority = std::nullopt) override;
  void loadResolverProfileWithAuthorityLocked(
      const Profile& profile, const std::optional<engine::BindingDefMap>& executableBindingDefs = std::nullopt,
      const std::optional<cacheOperationAuthority>& authority = std::nullopt);
  // Takes mu: installs the prepared index of the active profile.
  void refreshPreparedManualIndex(const std::string& profileID);
  // Takes mu: the active profile after the signed-in account changed.
  void reconcileProfileForAuthTransition(uint64_t sessionGeneration);

  // --- Executable bindings and vJoy (executable_bindings.cpp) ---
  // Acquires (and cloaks) the vJoy devices the profile maps, releasing the others; none
  // releases everything. The result names each device's acquisition outcome.
  std::map<int64_t, base::Error> applyVJoyProfileHardwareLocked(const std::optional<Profile>& profile) override;

  // --- Push-to-talk, focus capture, sequences (ptt_wiring.cpp) ---
  void applyPTTProfileLocked(const Profile& profile) override;
  void clearPTTProfileLocked() override;
  // Re-applies the focus-capture wiring of a profile (or none) through the replaceable seam
  // (unset: applyFocusCaptureProfileLocked).
  void applySniperProfileLocked(const std::optional<Profile>& profile) override;

  // --- Resolve-language policy refresh (resolve_policy_refresh.cpp) ---
  // The caller holds mu. Replaces a running refresh with one for the profile, or cancels when
  // none can run (no pipeline, settings, account or profile; signed out; no game or input
  // context). Returns once the task is started.
  void queueResolvePolicyRefreshLocked(const std::optional<Profile>& profile) override;
  // The caller holds mu. Ends the running refresh and clears the pipeline's policy.
  void cancelResolvePolicyRefreshLocked() override;
  // The policy starter generation runs under, for the profile and the authority it captured:
  // the running pipeline's own snapshot for the active profile, else a fresh stored one, else
  // one fetched now (and stored inside fence, which holds the generation's lock). Fails with
  // the context's error, the fetch's, errCacheOperationAuthorityChanged(), the fence's, or
  // "starter generation language policy unavailable".
  using starterFence = std::function<base::Error(const std::function<base::Error()>&)>;
  base::Result<StarterPolicy> acquireStarterResolvePolicy(const base::Context& ctx, const Profile& profile,
                                                          const cacheOperationAuthority& authority,
                                                          const starterFence& fence);

  // --- Screen-watcher trigger actions ---
  base::Error executeWatcherTriggerAction(const std::string& resultText, const engine::WatcherConfig& watcher);
  base::Result<std::string> switchProfileByNameOrIDWithTrigger(const std::string& name, const std::string& trigger);
  std::shared_ptr<engine::Pipeline> currentPipeline();

 private:
  // A profile's sequences and learned cache, for loadResolverProfileWithAuthorityLocked: the
  // manual list's load runs beside it.
  void loadLearnedResolverDataLocked(resolver::FastTrackResolver& fast, const Profile& profile,
                                     const std::optional<engine::BindingDefMap>& executableBindingDefs,
                                     const std::optional<cacheOperationAuthority>& authority);
  // "voice not found: %s", or "set profile tts in pipeline: %w".
  base::Error syncProfileVoiceLocked(const Profile& profile);
  void applyThinkingFillersForProfileLocked(const Profile& profile);
  // The engine as the pipeline and sequences speak through it: falling back to the system
  // voice when it fails.
  std::shared_ptr<engine::TTSEngine> newServiceFallbackTTS(std::shared_ptr<engine::TTSEngine> primary);
  // An empty manual profile, no sequences and no loaded private cache.
  void clearResolverProfileLocked();
  // True when the manual commands were restored under this session generation.
  bool restoreManualCommandsForAuthTransitionLocked(const std::optional<Profile>& profile,
                                                    uint64_t sessionGeneration);
  struct executableBindings {
    engine::BindingDefMap defs;
    engine::BindingDefCandidateMap candidates;
  };
  // Requires the binding service (two empty maps without one).
  executableBindings prepareExecutableBindings(const std::string& profileID,
                                               const std::vector<engine::VJoyDeviceMapping>& mappings,
                                               std::map<int64_t, base::Error>& acquisitions);
  // Whether the output device can be driven now; acquires it when it was not tried yet.
  bool vjoyTargetAvailable(int64_t device, std::map<int64_t, base::Error>& acquisitions);
  void applySystemPTTSettingsLocked(const Settings& settings);
  // The seam's default.
  void applyFocusCaptureProfileLocked(const std::optional<Profile>& profile);
  // None unless a pipeline, the command executor, a speech engine and a resolver exist.
  // Without bindings: the active profile's active bindings.
  std::shared_ptr<engine::SequenceRunner> buildSequenceRunnerLocked(
      const std::optional<engine::BindingDefMap>& bindings);
  // Outside a profile transition only.
  void refreshSequenceRunnerLocked();
  void runResolvePolicyRefresh(const base::Context& ctx, const resolvePolicyRefresh& refresh);
  // Installs the snapshot while the refresh is current and its account still signed in; with
  // a fetch time it is also stored. True when the pipeline took it.
  bool commitResolvePolicySnapshot(const std::optional<base::Time>& fetchedAt, const resolvePolicyRefresh& refresh,
                                   const gateway::ResolvePolicySnapshot& snapshot);
  bool clearResolvePolicyIfCurrent(const resolvePolicyRefresh& refresh);
  static std::string watcherAlertMessage(const std::string& resultText, const engine::WatcherConfig& watcher);
  base::Error speakWatcherAlert(const std::string& resultText, const engine::WatcherConfig& watcher);
  base::Error executeWatcherOmbrelCommand(const std::string& profileID, const std::string& command);
  // Checks at once; the switch itself runs off the calling task (see watcher_actions.cpp).
  base::Result<std::string> switchBindingSetByID(const std::string& profileID, const std::string& setID);
  std::optional<Profile> findProfileByNameOrID(const std::string& nameOrID);

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  const serviceOperations& ops_;
  EngineStart& engineStart_;
  ServiceEvents& events_;
  ServiceGateway& gateway_;
  ServiceSpeech& speech_;
  std::function<void(const std::optional<Profile>&)> applySniperProfileSeam_;
};

}  // namespace ombrel::app
