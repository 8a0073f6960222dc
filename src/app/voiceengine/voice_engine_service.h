// VoiceEngineService: the one object that owns the voice engine. The start-up code fills its
// wiring, `startup` creates the process-lifetime voice resources, and every engine start
// builds a Pipeline that is published on the service until the engine stops.
//
// This header is the table of contents: the public operations, the state records (each
// declared in its concern's folder beside the code that owns it: `start/`, `profile/`,
// `speech/`, `devices/`, `modes/`, `gateway/`, `events/`), which it inherits privately (tests
// reach them through service_test_peer.h), the lock order and the steps of each concern (the
// start, profile, speech and tooling steps still in their folder's fragment). Operations
// whose names end in `Locked` expect the caller to hold `mu`; the UI-facing operations
// (capitalised) take what they need themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/commands/cache_authority.h"
#include "app/commands/command_account.h"
#include "app/overlay/resolve_activity.h"
#include "app/profiles/profile.h"
#include "app/settings/settings_service.h"
#include "app/tooling/starter_generation.h"
#include "app/voiceengine/collaborators.h"
#include "app/voiceengine/devices/devices_state.h"
#include "app/voiceengine/events/debug_telemetry.h"
#include "app/voiceengine/events/events_state.h"
#include "app/voiceengine/events/record_queue.h"
#include "app/voiceengine/gateway/engine_account.h"
#include "app/voiceengine/gateway/gateway_state.h"
#include "app/voiceengine/modes/modes_state.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/profile/profile_state.h"
#include "app/voiceengine/profile/resolve_policy_refresh.h"
#include "app/voiceengine/profile/watcher_profiles.h"
#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/speech/speech_state.h"
#include "app/voiceengine/speech/thinking_filler_cache.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/readiness.h"
#include "app/voiceengine/start/recognition_settings.h"
#include "app/voiceengine/start/start_state.h"
#include "app/voiceengine/tooling/gateway_command_test.h"
#include "app/voiceengine/tooling/guided_command.h"
#include "app/voiceengine/tooling/tooling_state.h"
#include "base/error.h"
#include "engine/records/engine_state.h"
#include "engine/gateway/client.h"
#include "engine/gateway/operation_records.h"
#include "engine/gateway/streaming_status.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/pipeline.h"
#include "engine/resolver/policy_snapshot_store.h"
#include "engine/systemcmd/system_registry.h"
#include "engine/tts/piper_engine.h"
#include "engine/tts/variant_refresher.h"
#include "engine/tts/voice.h"
#include "engine/interfaces/vision.h"
#include "engine/records/watcher_config.h"
#include "platform/audio/audio_context.h"
#include "platform/shell/shell_context.h"

namespace ombrel::gateway {
class HTTPClient;
}

namespace ombrel::app {

class SpeechAssembly;
struct FallbackSpeechHost;
struct sttTestRun;

// Lock order: the App's profile-transition lock, then `mu`, then any of: the settings
// service's locks, the pipeline's own locks, the gateway client slot's lock, the resolve
// activity's lock. Those two are leaves. The event funnel takes no lock of this
// service. The resolve-language policy refresh: mu, then policyRefreshMu, then the pipeline's
// locks; its task never takes mu. Voices and capture: previewSpeakMu before previewMu; mu before
// virtualAudioMu; ttsCaptureMu alone, taking mu and previewMu one at a time; kwsTestMu and
// wakeWordRunsMu are leaves. audioDeviceMu, speechAssemblyMu and activeTTSMu_ are leaves. No
// field changes its lock by living in a state record.
class VoiceEngineService : private ProfileRuntimeState,   // profile/profile_state.h
                           private PolicyRefreshState,    // profile/profile_state.h
                           private ServiceWiring,         // service_state.h
                           private VoiceResources,        // service_state.h
                           private EngineRuntimeState,    // start/start_state.h
                           private CaptureModeState,      // modes/modes_state.h
                           private DebugTimelineState,    // events/events_state.h
                           private FillerState,           // speech/speech_state.h
                           private DeviceTestState,       // devices/devices_state.h
                           private StartState,            // start/start_state.h
                           private AudioDeviceState,      // devices/devices_state.h
                           private StreamingStatusState,  // gateway/gateway_state.h
                           private VoiceState,            // speech/speech_state.h
                           private SpeechCaptureState,    // speech/speech_state.h
                           private WatcherActionState,    // profile/profile_state.h
                           private ToolingState {         // tooling/tooling_state.h
 public:
  VoiceEngineService();
  explicit VoiceEngineService(VoiceEngineHosts hosts);
  ~VoiceEngineService();
  VoiceEngineService(const VoiceEngineService&) = delete;
  VoiceEngineService& operator=(const VoiceEngineService&) = delete;

  // The way of tests, benchmarks and tools to the state records (service_test_peer.h).
  friend struct VoiceEngineServiceTestPeer;
  // The application's speech engines (speech/assembly_speech_engines.cpp) fill the factories.
  friend void UseAssemblySpeechEngines(VoiceEngineService& service);

  // ================= Start-up and the engine =================

  // Creates the process-lifetime voice resources; ctx may be null (no UI yet). Runs once,
  // before the UI can call the service; takes no lock.
  base::Error startup(platform::ShellContext* ctx);
  // Starts the engine: the start sequence with the recognition fallback allowed.
  base::Error Start();
  base::Error Stop();
  engine::VoiceEngineState GetState();
  // The running pipeline, starting the engine first when it is idle.
  base::Result<std::shared_ptr<engine::Pipeline>> ensurePipeline();
  base::Error startProfileListener();
  const std::vector<systemcmd::Command>& GetSystemCommands() const;

  // The published pipeline, read without mu.
  std::shared_ptr<engine::Pipeline> currentPublishedPipeline() const;

  // ================= Recognition, language and live settings =================
  base::Result<std::vector<STTProcessorStatus>> ListSTTProcessors();
  base::Error SetVADSensitivity(int64_t value);
  // Each gives the resulting settings (the unchanged ones on refusal or rollback, an empty
  // record without a settings service) and the error.
  std::pair<Settings, base::Error> SetSTTModel(const std::string& processorID);
  std::pair<Settings, base::Error> SetSpeechLanguage(const std::string& language);
  std::pair<Settings, base::Error> SetPerformanceMode(bool enabled);
  std::pair<Settings, base::Error> SetResponseLanguage(const std::string& language);

  // --- Audio devices (listing under audioDeviceMu only) ---
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices();
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices();
  base::Error SetCaptureDevice(const std::string& deviceID);
  // The live listener's microphone, else the last choice; liveCaptureDeviceID: the live one only.
  std::string CaptureDeviceID();
  std::string liveCaptureDeviceID();
  void SetVisualizerActive(bool active);

  // --- Runtime feature settings ---
  // generation is the settings change's (0: none, always applied); one older than the last
  // applied arrived late and is dropped, so the newer settings stay in force.
  void ApplyRuntimeFeatureSettings(const Settings& settings, uint64_t generation = 0);

  // ================= Events (event funnel) =================

  // The one funnel of every engine event; any thread, never fails, takes no service lock.
  void emitEvent(const std::string& name, const nlohmann::json& payload);

  // ================= Fillers, variants and tests =================
  base::Error PurgeGeneratedCache(const std::string& profileID);

  // --- Microphone and recognition tests ---
  base::Error StartMicTest(const std::string& deviceID, int64_t sensitivity);
  base::Error StopMicTest();
  base::Error SetMicTestVADSensitivity(int64_t sensitivity);
  // Runs on a task of its own and reports through "ombrel:stt-test"; a second start cancels
  // the first, which ends without a result.
  base::Error StartSTTTest(const std::string& deviceID);
  // Waits until no recognition test runs (tests and tools).
  void waitForSTTTest();

  // --- System chat, onboarding capture, live command test, game chat ---
  base::Error SendSystemChatMessage(const std::string& text);
  base::Error BeginSystemChatCapture();
  base::Error CancelSystemChatCapture();
  base::Error PrepareOnboardingCapture(const std::string& deviceID);
  base::Error StartOnboardingCapture(const std::string& deviceID);
  base::Error StopOnboardingCapture();
  base::Error CancelOnboardingCapture();
  base::Error StartLiveCommandTest(const std::string& profileID, const std::string& sessionToken);
  base::Error StopLiveCommandTest();
  // (accepted, error); never starts the engine.
  std::pair<bool, base::Error> SendGameChatMessage(const std::string& text, const std::string& profileID,
                                                   const std::string& submissionID);

  // ================= Streaming status, wake words and voices =================
  // --- Streaming status and clarifications ---
  gateway::StreamingStatus GetStreamingStatus();
  // None while the engine is stopped.
  std::optional<std::vector<engine::StreamingQuestion>> PendingStreamingQuestions();
  base::Error SubmitStreamingClarification(const std::string& clarificationID, const std::string& answer);
  base::Error CancelStreamingRequest(const std::string& requestID);
  base::Error CancelStreamingClarification(const std::string& clarificationID);
  base::Error ArmStreamingClarification(const std::string& clarificationID);

  // --- Wake words ---
  // {"status": "compiling"|"done", "needed": bool}; a needed compile runs in the background.
  nlohmann::json CheckWakeWordCompilation(const std::string& keyword);
  bool IsWakeWordCompiled(const std::string& keyword);
  // Listens for the keyword beside the engine for at most wakeWordTestTimeout.
  base::Error StartWakeWordTest(const std::string& keyword);
  base::Error StopWakeWordTest();

  // --- Voices and previews (session numbers only grow; a stale one is ignored) ---
  // One record per voice of the catalogue, then the imported ones; checks the disk each call.
  nlohmann::json GetVoices();
  base::Error PreviewVoice(const std::string& voiceID);
  base::Error PreviewVoiceSession(uint64_t session, const std::string& voiceID,
                                  const std::string& responseLanguage);
  base::Error PreviewVoiceWithPiperOverrides(const std::string& voiceID,
                                             const PiperVoiceOverrideSettings& draft);
  base::Error PreviewVoiceWithPiperOverridesSession(uint64_t session, const std::string& voiceID,
                                                    const PiperVoiceOverrideSettings& draft,
                                                    const std::string& responseLanguage);
  base::Error SpeakOnboardingDemo(const std::string& text, const std::string& voiceID,
                                  const std::string& outputDeviceID);
  base::Error PlayTestTTS(const std::string& profileID, const std::string& text);
  void StopPreview();
  void StopPreviewSession(uint64_t session);

  // --- Personality tests ---
  base::Error TestPersonality(const std::string& personalityID, const std::string& text,
                              const std::string& voiceID, const std::string& gameID,
                              const std::string& gameName, bool allowLonger, const std::string& inputType);
  base::Error TestPersonalitySession(uint64_t session, const std::string& personalityID,
                                     const std::string& text, const std::string& voiceID,
                                     const std::string& gameID, const std::string& gameName,
                                     bool allowLonger, const std::string& inputType,
                                     const std::string& responseLanguage);
  base::Error TestPersonalityDraft(const std::string& prompt, const std::string& text,
                                   const std::string& voiceID, const std::string& gameID,
                                   const std::string& gameName, bool allowLonger,
                                   const std::string& inputType);
  base::Error TestPersonalityDraftSession(uint64_t session, const std::string& prompt,
                                          const std::string& text, const std::string& voiceID,
                                          const std::string& gameID, const std::string& gameName,
                                          bool allowLonger, const std::string& inputType,
                                          const std::string& responseLanguage);

  // --- Voice selection and mute ---
  base::Error SetVoice(const std::string& voiceID);
  // The running engine's voice, read under its leaf lock (the imported-voice removal check).
  std::string activeRuntimeVoiceID() {
    std::lock_guard lk(activeTTSMu_);
    return activeVoiceID;
  }
  base::Error Mute();
  // Clears muted and starts the engine; an engine already running, or muted again by a later
  // Mute, is a success with nothing to do.
  base::Error Unmute();
  bool IsMuted();

  // --- Speech capture to a WAV file ---
  base::Error StartTTSCapture(const std::string& folder);
  base::Error StopTTSCapture();
  std::string GetLastTTSCapturePath();

  // --- Virtual audio input ---
  base::Result<std::string> UploadVirtualAudio(const std::string& content, const std::string& name);
  base::Error StartVirtualAudio(const std::string& path);
  base::Error StopVirtualAudio();
  void SetVirtualAudioPath(const std::string& path);
  std::string GetVirtualAudioPath();

  // ================= Debug mode =================

  void SetDebugMode(bool enabled);
  bool IsDebugModeEnabled();
  // since: milliseconds since the Unix epoch; 0 gives every stored event.
  std::vector<DebugEvent> GetDebugEvents(int64_t since);
  base::Error ClearDebugEvents();
  base::Result<std::string> ExportDebugEvents();

  // ================= Starter commands =================
  // The UI's starter-command generation, run by the generator the application wires in;
  // without one, "starter generation is unavailable".

  base::Result<StarterGenerationResult> GenerateStarterCommands(const std::string& profileID);
  bool CancelStarterGeneration();
  void RecordStarterGuideDisplayed();

  // ================= Readiness checks =================

  SetupReadiness RunChecks();
  SetupReadiness GetSetupReadiness();

  // ================= Profile runtime =================
  // Blank: clears the profile. Stops the previous profile's watchers, applies, starts the new
  // one's; a failed apply starts the previous profile's watchers again and returns the error.
  base::Error SetProfile(const std::string& profileID);

  // ================= Wiring =================

  void SetCacheService(std::shared_ptr<engineCacheService> service);
  void SetActionLogService(std::shared_ptr<engineActionLog> service);
  void SetCorrectionService(std::shared_ptr<engineCorrectionService> service);
  void SetBindingService(std::shared_ptr<bindings::BindingService> service);
  void SetPersonalityService(std::shared_ptr<PersonalityService> service);
  void SetVisionService(std::shared_ptr<engineVisionDesktopService> service);
  void SetTelemetryService(std::shared_ptr<DebugTelemetryService> service);
  void setProductAnalytics(std::shared_ptr<engineProductAnalytics> analytics);
  void setAnonymousStatistics(MilestoneRecorder record);
  void setAcquisition(engineAcquisitionRecorder record);
  void setEngineStateObserver(std::function<void(const std::string& state)> observer);
  void setNotificationService(std::shared_ptr<NotificationService> service);
  void setManualCommandIndexService(std::shared_ptr<ManualCommandIndexService> service);
  void setStarterGenerator(std::shared_ptr<StarterGenerator> generator);
  void setProfileMutations(std::shared_ptr<engineProfileMutations> mutations);
  void setProfileCoordinator(std::shared_ptr<watcherProfileCoordinator> coordinator);
  void setSystemChatSink(std::shared_ptr<engine::SystemChatSink> sink);
  void setGameConfigs(GameConfigLookup lookup);
  void setGamePersonalities(GamePersonalityLookup lookup);
  // The filler qualification: the service that reports on it and the admitted one (or none).
  // The screen-watcher engine's maker (run by startup) and focus capture's start (run by each
  // engine start, the caller holding mu); see ServiceWiring.
  void setWatcherEngineFactory(std::function<std::shared_ptr<engine::VisionService>(VoiceEngineService&)> make) {
    newWatcherEngine = std::move(make);
  }
  void setFocusCaptureStarter(
      std::function<void(VoiceEngineService&, const std::shared_ptr<engine::Pipeline>&)> start) {
    startFocusCapture = std::move(start);
  }
  // Told when the gateway resolve or a gateway command test starts and ends working.
  void setResolveActivityObserver(std::function<void(bool active)> observer) {
    resolveActivity.SetObserver(std::move(observer));
  }
  void setFillerQualification(std::shared_ptr<engineFillerQualification> diagnostics,
                              std::shared_ptr<engineFillerQualification> admitted);

  // What the wiring handed in, for the neighbours built beside the service.
  const std::shared_ptr<engine::WindowDetector>& getWindowDetector() const { return windowDetector; }
  const std::shared_ptr<engineActionLog>& getActionLog() const { return actionLog; }
  const std::shared_ptr<PersonalityService>& getPersonalityService() const { return personalityService; }
  const std::shared_ptr<engineProfileSource>& getProfileService() const { return profileService; }
  const GamePersonalityLookup& getGamePersonalities() const { return gamePersonalities; }
  // Runs fn under mu (the caller may hold the App's profile-transition lock, taken first).
  void withEngineLock(const std::function<void()>& fn) {
    std::lock_guard lk(mu);
    fn();
  }

  // The speech engine of the running engine, as a whole reference.
  std::shared_ptr<engine::TTSEngine> activeTTS();
  void setActiveTTSLocked(std::shared_ptr<engine::TTSEngine> engine, std::string voiceID);

  // --- Seams that call back into the service ---
  // Operations of the profile runtime behind the system assistant's switch intents.
  std::function<base::Result<std::string>(const std::string& profileID, const std::string& setName)>
      switchBindingSet = [this](const std::string& profileID, const std::string& setName) {
        return switchBindingSetByName(profileID, setName);
      };
  std::function<base::Result<std::string>(const std::string& name, const std::string& trigger)>
      switchProfileByNameWithTrigger = [this](const std::string& name, const std::string& trigger) {
        return switchProfileByNameOrIDWithTrigger(name, trigger);
      };
  // Re-applies the focus-capture wiring of a profile (or none); the caller holds mu.
  std::function<void(VoiceEngineService&, const std::optional<Profile>&)> applySniperProfileLocked =
      [](VoiceEngineService& s, const std::optional<Profile>& p) { s.applyFocusCaptureProfileLocked(p); };

  // --- Resolve activity: the pipeline's gateway resolve and the gateway command tests, told to
  // the working indicator (its observer) under its own leaf lock ---
  overlay::ResolveActivity resolveActivity;

  // Each concern's steps.
#include "app/voiceengine/start/start_helpers.inc"
#include "app/voiceengine/profile/profile_helpers.inc"
#include "app/voiceengine/speech/speech_helpers.inc"
#include "app/voiceengine/tooling/tooling_helpers.inc"

  // ----- Steps: Devices (devices/) -----
  // --- Audio devices (audio_devices.cpp) ---
  // kind: playback 1, capture 2.
  base::Result<std::vector<engine::AudioDevice>> listAudioDevices(int kind);

  // --- Microphone and recognition tests (mic_test.cpp, stt_test.cpp) ---
  base::Result<std::shared_ptr<engine::AudioCapture>> makeTestCapture();
  base::Result<std::shared_ptr<engine::VADEngine>> makeTestVAD(const std::filesystem::path& model);
  base::Result<std::shared_ptr<engine::STTEngine>> makeTestSTT(const std::string& modelDir,
                                                               const std::string& language);
  void prepareTestCapture(engine::AudioCapture& capture, const Settings& settings);
  void stopMicTestLocked();
  void runSTTTest(sttTestRun& run, const std::string& deviceID);

  // --- Virtual audio input (virtual_audio.cpp) ---
  // The private folder uploads go to (created 0700, checked).
  base::Result<std::filesystem::path> virtualAudioUploadDir();

  // ----- Steps: Capture modes (modes/) -----
  // Whether it started the engine; the caller holds mu.
  base::Result<bool> prepareOnboardingCaptureLocked(const std::string& deviceID);
  // Capture modes: the onboarding prepare and start (the engine started when idle, then the
  // pipeline's step; a failed step stops an engine this call started).
  base::Error startOnboardingCaptureWith(std::string_view operation, const std::string& deviceID,
                                         std::string_view prepareContext,
                                         const std::function<base::Error(engine::Pipeline&)>& step,
                                         bool wrapStepError);

  // ----- Steps: The gateway client and streaming status (gateway/) -----
  // --- Gateway client (gateway_client_manager.cpp) ---
  std::string resolveGatewayURL() const;
  // The service's gateway client for the resolved URL, made when missing or when its URL
  // changed. Refuses a URL that would carry the bearer token in the clear.
  base::Result<std::shared_ptr<gateway::Client>> ensureGatewayClient();
  // The engine start's client and its URL; the runtime reset's clear.
  void setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL);
  std::shared_ptr<gateway::Client> currentGatewayClient();

  // --- Streaming status (streaming_status.cpp) ---
  // Ends the previous monitor and starts one for this client; the caller holds mu. The monitor
  // ends with streamingMonitorCancel (the runtime reset) or when the client is replaced.
  void startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client);
  void runStreamingMonitor(std::shared_ptr<gateway::HTTPClient> client, base::Context ctx);
  bool isServiceGatewayClient(const std::shared_ptr<gateway::HTTPClient>& client);

  // ----- Steps: The event funnel's reports (events/) -----
  // Focus-capture and vision-help reports turned into product-analytics events.
  void recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration);
  void setPipelineResolveActivity(bool active);
  void emitDebugEvents(const std::vector<DebugEvent>& batch);
  void wirePipelineTelemetryLocked();

  // ----- Steps: The wiring's callbacks (service_wiring.cpp) -----
  // The providers the wiring setters install, offered on their own for tests and tools.
  void disarmGuidedCommand(const std::string& reason);
  std::tuple<std::string, std::string, std::string> activeProfileContext();
  std::pair<std::string, std::string> profileGameContext(const std::string& profileID);
  std::pair<std::string, std::string> correctionPolicy();
  bool correctionPolicyMutation(const std::string& inputContextID, const std::string& inputPolicyID,
                                const std::function<void()>& action);
  void refreshFocusCapture();
  // The catalogue locale of the settings' recognition language.
  std::string selectedSpeechLocale();

  // A copy of the profile with exactly this ID, or for an empty ID of the running pipeline's
  // profile (none when that is gone), else of the stored active one. Takes no lock.
  std::optional<Profile> findProfileByIDOrActive(const std::string& id);

 private:
  template <typename Step>
  auto runProtected(std::string_view operation, const Step& step) -> decltype(step()) {
    startPanicOperation = std::string(operation);
    try {
      return step();
    } catch (...) {
      startPanicOperation = std::string(operation);
      throw;
    }
  }
  std::filesystem::path configDir() const;
  void runDetached(std::function<void()> task);
  void recordMilestone(std::string milestone, std::map<std::string, std::string> props);
  // Start, recorded as a start attempt; unmuting: Unmute's start (see there).
  base::Error startRecorded(bool unmuting);
  void emitToUI(const std::string& name, const nlohmann::json& payload);

  GatewayClientSlot gatewayClients_;  // the service's gateway client (gateway/gateway_state.h)
  std::mutex activeTTSMu_;  // a leaf: guards activeTTSEngine against readers without mu
  uint64_t appliedSettingsGeneration_ = 0;  // under mu
  bool registeredSwitchHandlers_ = false;
  // The milestone and attribution records run here, off the caller's task; joined first when
  // the service goes away.
  engine::TaskGroup tasks_;
  // The attribution milestones of each utterance, in order on one thread; closed once the
  // pipelines are gone.
  recordQueue attributionRecords_;
  // Pipelines the service let go of, released here rather than under mu; joined by the
  // destructor.
  engine::TaskGroup pipelineReaper_;

 public:
  // Waits for those records (tests).
  void waitForTasks() {
    tasks_.Wait();
    attributionRecords_.Wait();
  }

 private:
  // --- Fillers, variants and tests: private state (last, so the hook below runs first) ---
  // The thinking-filler cache, made on first use.
  std::once_flag fillerCacheOnce_;
  std::unique_ptr<thinkingFillerCache> fillerCache_;
  // The recognition test in progress (at most one), under sttTestMu_; sttStartMu_ makes starts
  // one at a time.
  std::mutex sttStartMu_, sttTestMu_;
  std::shared_ptr<sttTestRun> sttTest_;
  std::thread sttTestTask_;
  // The microphone test's timer tasks, joined when the service goes away.
  engine::TaskGroup micTestTimers_;
  // Ends both device tests before the members above and the state records go (declared last,
  // so it runs first).
  void shutdownDeviceTests();
  struct shutdownHook {
    std::function<void()> run;
    ~shutdownHook() {
      if (run) run();
    }
  };
  shutdownHook deviceTestsShutdown_{[this] { shutdownDeviceTests(); }};
};

// The speech service of focus capture: speaks into the running pipeline's queue, or straight
// through the active engine while the engine is stopped. Reads the published pipeline, never mu.
class pipelineTTSAdapter {
 public:
  explicit pipelineTTSAdapter(VoiceEngineService* service) : service_(service) {}
  base::Error Speak(const std::string& text);
  base::Error SpeakResponse(const std::string& text) { return Speak(text); }
  // Posts one cancel; one already pending absorbs it.
  base::Error Cancel();

 private:
  VoiceEngineService* service_;
};

}  // namespace ombrel::app
