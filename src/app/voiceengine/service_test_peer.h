// The way of tests and benchmarks into the voice engine service's state, which the service and
// its parts keep private: the service's shared records, and one accessor per field of a part
// (the engine start, the profiles, the speech side) that tests replace or read. Only tests and
// benchmarks include it: the application and the developer tool build the service through its
// one assembly (service_assembly.h) and use its public face.
#pragma once

#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {

struct VoiceEngineServiceTestPeer {
  // --- The service's shared records ---
  static ServiceWiring& wiring(VoiceEngineService& s) { return s; }
  static VoiceResources& resources(VoiceEngineService& s) { return s; }
  static EngineRuntimeState& runtime(VoiceEngineService& s) { return s; }
  static DeviceTestState& deviceTests(VoiceEngineService& s) { return s.devices_; }
  static AudioDeviceState& audioDevices(VoiceEngineService& s) { return s.devices_; }
  static CaptureModeState& captureModes(VoiceEngineService& s) { return s.modes_; }
  static DebugTimelineState& debugTimeline(VoiceEngineService& s) { return s.events_; }
  static StreamingStatusState& streamingStatus(VoiceEngineService& s) { return s.gateway_; }
  static GatewayClientSlot& gatewayClient(VoiceEngineService& s) { return s.gateway_.clients_; }
  static overlay::ResolveActivity& resolveActivity(VoiceEngineService& s) { return s.events_.resolveActivity_; }

  // --- The engine start's seams and what a start built ---
  static auto& applyStartProfileLocked(VoiceEngineService& s) { return s.engineStart_.applyStartProfileLocked; }
  static auto& audioCache(VoiceEngineService& s) { return s.engineStart_.audioCache; }
  static auto& cacheStore(VoiceEngineService& s) { return s.engineStart_.cacheStore; }
  static auto& componentFactories(VoiceEngineService& s) { return s.engineStart_.componentFactories; }
  static auto& fastTrackResolver(VoiceEngineService& s) { return s.engineStart_.fastTrackResolver; }
  static auto& newHidHide(VoiceEngineService& s) { return s.engineStart_.newHidHide; }
  static auto& newInputSynth(VoiceEngineService& s) { return s.engineStart_.newInputSynth; }
  static auto& newVJoyController(VoiceEngineService& s) { return s.engineStart_.newVJoyController; }
  static auto& variantRefresher(VoiceEngineService& s) { return s.engineStart_.variantRefresher; }
  static auto& piperExe(VoiceEngineService& s) { return s.engineStart_.piperExe; }
  static const std::string& startPanicOperation(VoiceEngineService& s) {
    return s.engineStart_.startPanicOperation_;
  }
  // The engine start's private steps that tests drive on their own (the caller holds mu where
  // the step's name says Locked).
  template <typename... A>
  static decltype(auto) setPipelineLocked(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.setPipelineLocked(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) clearVoiceRuntimeStateLocked(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.clearVoiceRuntimeStateLocked(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) ensureSTTModelsReadyForProcessor(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.ensureSTTModelsReadyForProcessor(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) focusPressHook(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.focusPressHook(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) showAppHook(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.showAppHook(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) visionProfileIDHook(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.visionProfileIDHook(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) visionGameIDHook(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.visionGameIDHook(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) startCreateKWS(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.startCreateKWS(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) startCreateSTT(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.startCreateSTT(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) synthesizeVariant(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.synthesizeVariant(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) variantRefresherAllowed(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.variantRefresherAllowed(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) variantRefresherIdle(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.variantRefresherIdle(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) variantRefresherOnline(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.variantRefresherOnline(std::forward<A>(a)...);
  }
  template <typename... A>
  static decltype(auto) runtimeActivationLocked(VoiceEngineService& s, A&&... a) {
    return s.engineStart_.runtimeActivationLocked(std::forward<A>(a)...);
  }
  static std::pair<std::string, std::string> resolvedWakeWordsForSettings(const std::optional<Profile>& profile,
                                                                          const Settings& settings) {
    return EngineStart::resolvedWakeWordsForSettings(profile, settings);
  }
  template <typename T, typename Step>
  static base::Result<T> startProtectedValue(VoiceEngineService& s, std::string_view operation, Step&& step) {
    return s.engineStart_.startProtectedValue<T>(operation, std::function<base::Result<T>()>(std::forward<Step>(step)));
  }

  // --- The profile runtime's wiring, seams and policy refresh ---
  static auto& profileMutations(VoiceEngineService& s) { return s.profiles_.profileMutations; }
  static auto& thinkingFillerPrefetch(VoiceEngineService& s) { return s.profiles_.thinkingFillerPrefetch; }
  static auto& policyRefreshClock(VoiceEngineService& s) { return s.profiles_.policyRefreshClock; }
  static auto& policyRefreshMu(VoiceEngineService& s) { return s.profiles_.policyRefreshMu; }
  static auto& policyRefreshSequence(VoiceEngineService& s) { return s.profiles_.policyRefreshSequence; }
  static auto& policySnapshotStore(VoiceEngineService& s) { return s.profiles_.policySnapshotStore; }
  static auto& profileCoordinator(VoiceEngineService& s) { return s.profiles_.profileCoordinator; }
  static auto& watcherAlertNotifier(VoiceEngineService& s) { return s.profiles_.watcherAlertNotifier; }
  static auto& focusCaptureSeam(VoiceEngineService& s) { return s.profiles_.applySniperProfileSeam_; }
  // The profile runtime's private steps that tests drive on their own; the caller holds mu
  // where the step's name says Locked.
  static void clearResolverProfileLocked(VoiceEngineService& s) { s.profiles_.clearResolverProfileLocked(); }
  static auto prepareExecutableBindings(VoiceEngineService& s, const std::string& profileID,
                                        const std::vector<engine::VJoyDeviceMapping>& mappings,
                                        std::map<int64_t, base::Error>& acquisitions) {
    return s.profiles_.prepareExecutableBindings(profileID, mappings, acquisitions);
  }
  static bool vjoyTargetAvailable(VoiceEngineService& s, int64_t device, std::map<int64_t, base::Error>& acquisitions) {
    return s.profiles_.vjoyTargetAvailable(device, acquisitions);
  }
  static void applySystemPTTSettingsLocked(VoiceEngineService& s, const Settings& settings) {
    s.profiles_.applySystemPTTSettingsLocked(settings);
  }
  static void applyFocusCaptureProfileLocked(VoiceEngineService& s, const std::optional<Profile>& profile) {
    s.profiles_.applyFocusCaptureProfileLocked(profile);
  }
  static auto buildSequenceRunnerLocked(VoiceEngineService& s, const std::optional<engine::BindingDefMap>& bindings) {
    return s.profiles_.buildSequenceRunnerLocked(bindings);
  }
  static bool commitResolvePolicySnapshot(VoiceEngineService& s, const std::optional<base::Time>& fetchedAt,
                                          const resolvePolicyRefresh& refresh,
                                          const gateway::ResolvePolicySnapshot& snapshot) {
    return s.profiles_.commitResolvePolicySnapshot(fetchedAt, refresh, snapshot);
  }
  static bool clearResolvePolicyIfCurrent(VoiceEngineService& s, const resolvePolicyRefresh& refresh) {
    return s.profiles_.clearResolvePolicyIfCurrent(refresh);
  }
  static std::string watcherAlertMessage(const std::string& resultText, const engine::WatcherConfig& watcher) {
    return ServiceProfiles::watcherAlertMessage(resultText, watcher);
  }
  static base::Error speakWatcherAlert(VoiceEngineService& s, const std::string& resultText,
                                       const engine::WatcherConfig& watcher) {
    return s.profiles_.speakWatcherAlert(resultText, watcher);
  }
  static base::Error executeWatcherOmbrelCommand(VoiceEngineService& s, const std::string& profileID,
                                                 const std::string& command) {
    return s.profiles_.executeWatcherOmbrelCommand(profileID, command);
  }
  static base::Result<std::string> switchBindingSetByID(VoiceEngineService& s, const std::string& profileID,
                                                        const std::string& setID) {
    return s.profiles_.switchBindingSetByID(profileID, setID);
  }

  // --- The speech side's seams and previews ---
  static auto& engineAccountOverride(VoiceEngineService& s) { return s.speech_.engineAccountOverride; }
  static auto& fillerHTTP(VoiceEngineService& s) { return s.speech_.fillerHTTP; }
  static auto& generatedCacheStore(VoiceEngineService& s) { return s.speech_.generatedCacheStore; }
  static auto& personalityPromptLookup(VoiceEngineService& s) { return s.speech_.personalityPromptLookup; }
  static auto& profileRecordByIDOrActive(VoiceEngineService& s) { return s.speech_.profileRecordByIDOrActive; }
  static auto& gamePersonality(VoiceEngineService& s) { return s.speech_.gamePersonality; }
  static auto& personalityTestGateway(VoiceEngineService& s) { return s.speech_.personalityTestGateway; }
  static auto& previewRequest(VoiceEngineService& s) { return s.speech_.previewRequest; }
  static auto& previewTTS(VoiceEngineService& s) { return s.speech_.previewTTS; }
  static auto& previewVoiceID(VoiceEngineService& s) { return s.speech_.previewVoiceID; }
  static auto& replacePipelineVoice(VoiceEngineService& s) { return s.speech_.replacePipelineVoice; }
  static auto& voiceSettingsSignature(VoiceEngineService& s) { return s.speech_.voiceSettingsSignature; }
  // The speech side's private steps that tests drive on their own.
  static thinkingFillerCache& fillerCache(VoiceEngineService& s) { return s.speech_.getThinkingFillerCache(); }
  static base::Result<std::string> responseLocaleForPreview(VoiceEngineService& s, const std::string& language) {
    return s.speech_.responseLocaleForPreview(language);
  }
  using PreviewEngine = base::Result<std::shared_ptr<engine::TTSEngine>>;
  static PreviewEngine voicePreviewEngine(VoiceEngineService& s, const base::Context& ctx, uint64_t request,
                                          const std::string& voiceID) {
    return s.speech_.getVoicePreviewEngineForRequest(ctx, request, voiceID);
  }
  static PreviewEngine draftPreviewEngine(VoiceEngineService& s, const base::Context& ctx, uint64_t request,
                                          const std::string& voiceID, const tts::PiperSynthesisOptions& options) {
    return s.speech_.getVoicePreviewEngineWithPiperOptionsForRequest(ctx, request, voiceID, options);
  }
  static PreviewEngine personalityPreviewEngine(VoiceEngineService& s, const base::Context& ctx, uint64_t request,
                                                const std::string& voiceID, const std::string& token) {
    return s.speech_.getPersonalityPreviewEngineForRequest(ctx, request, voiceID, token);
  }
};

}  // namespace ombrel::app
