// VoiceEngineService: the one object that owns the voice engine. The start-up code fills its
// wiring, `startup` creates the process-lifetime voice resources, and every engine start
// builds a Pipeline that is published on the service until the engine stops. This header is
// the table of contents: the public operations (most forward to a part), the shared record it
// inherits privately (service_state.h), and the eight parts it owns and wires, each an object
// in its folder that holds its own state and is handed the shared record and the parts it
// calls. `...Locked` operations expect `mu` held; the capitalised UI-facing ones
// take what they need themselves. Tests reach private state through service_test_peer.h.
#pragma once

#include "app/voiceengine/devices/service_devices.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/gateway/service_gateway.h"
#include "app/voiceengine/modes/service_modes.h"
#include "app/voiceengine/profile/service_profiles.h"
#include "app/voiceengine/profile/watcher_profiles.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/speech/service_speech.h"
#include "app/voiceengine/start/engine_start.h"
#include "app/voiceengine/tooling/command_tooling.h"
#include "engine/gateway/streaming/streaming_status.h"
#include "engine/systemcmd/system_registry.h"

namespace ombrel::app {

struct VoiceEngineAssembly;  // service_assembly.h

// Lock order: the App's profile-transition lock, then `mu`, then any of: the settings service's
// locks, the pipeline's own locks, the gateway client slot's lock, the resolve activity's lock
// (those two are leaves); the parts' own locks as their state records say (the policy refresh,
// previews, speech capture). mu before virtualAudioMu; kwsTestMu, wakeWordRunsMu, audioDeviceMu,
// speechAssemblyMu and activeTTSMu_ are leaves. The event funnel takes no lock of this service.
class VoiceEngineService : private ServiceShared {  // service_state.h
 public:
  VoiceEngineService();
  explicit VoiceEngineService(VoiceEngineHosts hosts);
  ~VoiceEngineService();
  VoiceEngineService(const VoiceEngineService&) = delete;
  VoiceEngineService& operator=(const VoiceEngineService&) = delete;

  // The way of tests and benchmarks to the state records (service_test_peer.h).
  friend struct VoiceEngineServiceTestPeer;
  // The application's speech engines (speech/assembly_speech_engines.cpp) fill the factories.
  friend void UseAssemblySpeechEngines(VoiceEngineService& service);
  // The one assembly of the service, the application's and the tools' (service_assembly.h).
  friend std::shared_ptr<VoiceEngineService> NewVoiceEngineService(VoiceEngineAssembly assembly);

  // ================= Start-up and the engine =================
  // Creates the process-lifetime voice resources; ctx may be null (no UI yet). Runs once,
  // before the UI can call the service; takes no lock.
  base::Error startup(platform::ShellContext* ctx);
  // At the shell's shutdown: the engine's threads (the pipeline's, a stop the quit sequence
  // runs after the shell's quit) send nothing to the shell's context once this returns.
  void detachShell();
  // Starts the engine: the start sequence with the recognition fallback allowed.
  base::Error Start();
  base::Error Stop();
  engine::VoiceEngineState GetState();
  // The running pipeline, starting the engine first when it is idle.
  base::Result<std::shared_ptr<engine::Pipeline>> ensurePipeline();
  base::Error startProfileListener();
  const std::vector<systemcmd::Command>& GetSystemCommands() const;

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
  // Waits for the milestone and attribution records (tests).
  void waitForTasks();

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
  std::optional<std::vector<engine::StreamingQuestion>> PendingStreamingQuestions();  // none while stopped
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
  base::Error PreviewVoiceSession(uint64_t session, const std::string& voiceID, const std::string& responseLanguage);
  base::Error PreviewVoiceWithPiperOverrides(const std::string& voiceID, const PiperVoiceOverrideSettings& draft);
  base::Error PreviewVoiceWithPiperOverridesSession(uint64_t session, const std::string& voiceID,
                                                    const PiperVoiceOverrideSettings& draft,
                                                    const std::string& responseLanguage);
  base::Error SpeakOnboardingDemo(const std::string& text, const std::string& voiceID,
                                  const std::string& outputDeviceID);
  base::Error PlayTestTTS(const std::string& profileID, const std::string& text);
  void StopPreview();
  void StopPreviewSession(uint64_t session);

  // --- Personality tests ---
  base::Error TestPersonality(const std::string& personalityID, const std::string& text, const std::string& voiceID,
                              const std::string& gameID, const std::string& gameName, bool allowLonger,
                              const std::string& inputType);
  base::Error TestPersonalitySession(uint64_t session, const std::string& personalityID, const std::string& text,
                                     const std::string& voiceID, const std::string& gameID,
                                     const std::string& gameName, bool allowLonger, const std::string& inputType,
                                     const std::string& responseLanguage);
  base::Error TestPersonalityDraft(const std::string& prompt, const std::string& text, const std::string& voiceID,
                                   const std::string& gameID, const std::string& gameName, bool allowLonger,
                                   const std::string& inputType);
  base::Error TestPersonalityDraftSession(uint64_t session, const std::string& prompt, const std::string& text,
                                          const std::string& voiceID, const std::string& gameID,
                                          const std::string& gameName, bool allowLonger,
                                          const std::string& inputType, const std::string& responseLanguage);

  // --- Voice selection and mute ---
  base::Error SetVoice(const std::string& voiceID);
  // The running engine's voice, read under its leaf lock (the imported-voice removal check).
  using ServiceShared::activeRuntimeVoiceID;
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

  // ================= Command tooling (tooling/) =================
  // An empty profile ID is the active profile; IDs are compared exactly.
  nlohmann::json DryRunCommand(const std::string& phrase, const std::string& profileID);
  // Never fails: an obstacle becomes a recovery target.
  GuidedCommand GetGuidedCommand(const std::string& profileID);
  // "listener_unavailable", "unknown_authority" or the pipeline's refusal, each also sent as
  // "ombrel:guided-command" with stage "failed".
  base::Error ArmGuidedCommand(const std::string& id);
  // The tooling's steps: the gateway command test of onboarding, the dry run's lookups.
  CommandTooling& tooling() { return tooling_; }

  // ================= Readiness checks and the profile runtime =================
  SetupReadiness RunChecks();
  SetupReadiness GetSetupReadiness();
  // Blank: clears the profile. Stops the previous profile's watchers, applies, starts the new
  // one's; a failed apply starts the previous profile's watchers again and returns the error.
  base::Error SetProfile(const std::string& profileID);

  // ================= The parts (each offers only what the others and the wiring call) =================
  EngineStart& engineStart() { return engineStart_; }
  ServiceProfiles& profiles() { return profiles_; }
  ServiceSpeech& speech() { return speech_; }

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
  // The application whose window the engine's commands and watcher actions show and hide.
  void setApplication(App* application);
  void setProfileMutations(std::shared_ptr<engineProfileMutations> mutations);
  void setProfileCoordinator(std::shared_ptr<watcherProfileCoordinator> coordinator);
  void setSystemChatSink(std::shared_ptr<engine::SystemChatSink> sink);
  void setGameConfigs(GameConfigLookup lookup);
  void setGamePersonalities(GamePersonalityLookup lookup);
  // The screen-watcher engine's maker (run by startup) and focus capture's start (run by each
  // engine start, the caller holding mu); see ServiceWiring.
  void setWatcherEngineFactory(std::function<std::shared_ptr<engine::VisionService>(VoiceEngineService&)> make);
  void setFocusCaptureStarter(
      std::function<void(VoiceEngineService&, const std::shared_ptr<engine::Pipeline>&)> start);
  // Told when the gateway resolve or a gateway command test starts and ends working.
  void setResolveActivityObserver(std::function<void(bool active)> observer);
  // The filler qualification: the service that reports on it and the admitted one (or none).
  void setFillerQualification(std::shared_ptr<engineFillerQualification> diagnostics,
                              std::shared_ptr<engineFillerQualification> admitted);

  // What the wiring handed in, for the neighbours built beside the service.
  const std::shared_ptr<engine::WindowDetector>& getWindowDetector() const { return windowDetector; }
  const std::shared_ptr<engineActionLog>& getActionLog() const { return actionLog; }
  const std::shared_ptr<PersonalityService>& getPersonalityService() const { return personalityService; }
  const std::shared_ptr<engineProfileSource>& getProfileService() const { return profileService; }
  const GamePersonalityLookup& getGamePersonalities() const { return profiles_.gamePersonalityLookup(); }
  // Runs fn under mu (the caller may hold the App's profile-transition lock, taken first).
  void withEngineLock(const std::function<void()>& fn);

  // ----- What the parts share, read through the shared record (service_state.h) -----
  using ServiceShared::activeTTS;
  using ServiceShared::currentPublishedPipeline;
  using ServiceShared::findProfileByIDOrActive;
  using ServiceShared::findProfileWithoutCommandsByIDOrActive;
  using ServiceShared::resolveGatewayURL;
  using ServiceShared::selectedSpeechLocale;
  using ServiceShared::setActiveTTSLocked;
  // ----- The gateway client and the event funnel's reports, on their parts -----
  base::Result<std::shared_ptr<gateway::Client>> ensureGatewayClient();
  void setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL);
  std::shared_ptr<gateway::Client> currentGatewayClient();
  void startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client);
  void recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration);
  void setPipelineResolveActivity(bool active);

 private:
  // --- The providers the wiring setters install (service_wiring.cpp) ---
  void disarmGuidedCommand(const std::string& reason);
  std::tuple<std::string, std::string, std::string> activeProfileContext();
  std::pair<std::string, std::string> profileGameContext(const std::string& profileID);
  std::pair<std::string, std::string> correctionPolicy();
  bool correctionPolicyMutation(const std::string& inputContextID, const std::string& inputPolicyID,
                                const std::function<void()>& action);
  void refreshFocusCapture();

  void recordMilestone(std::string milestone, std::map<std::string, std::string> props);
  // Start, recorded as a start attempt; unmuting: Unmute's start (see there).
  base::Error startRecorded(bool unmuting);

  // The service's parts, each in its folder: they share the service's record and reach one
  // another through their own interfaces. Declared in the order they can be built; the
  // devices last, so that their tests end before anything else goes.
  // What the parts ask of the whole service (mute, unmute, the wiring's hooks).
  serviceOperations operations();
  const serviceOperations ops_ = operations();
  ServiceEvents events_{*this};
  ServiceGateway gateway_{*this, events_};
  // Linked to the other parts' faces by the constructor, once they are all built.
  EngineStart engineStart_{*this, ops_};
  ServiceProfiles profiles_{*this, ops_, engineStart_, events_, gateway_, speech_};
  ServiceSpeech speech_{*this, engineStart_, events_, profiles_};
  CommandTooling tooling_{*this, engineStart_, events_, gateway_, profiles_, speech_};
  ServiceModes modes_{*this, engineStart_, profiles_, speech_};
  uint64_t appliedSettingsGeneration_ = 0;  // under mu
  bool registeredSwitchHandlers_ = false;
  ServiceDevices devices_{*this, engineStart_, events_};
};

}  // namespace ombrel::app
