// VoiceEngineService: the one object that owns the voice engine. The start-up code fills its
// wiring, `startup` creates the process-lifetime voice resources, and every engine start
// builds a Pipeline that is published on the service until the engine stops.
//
// Fields are grouped by role; each group names the lock that guards it. Operations whose names
// end in `Locked` expect the caller to hold `mu`; the UI-facing operations (capitalised) take
// what they need themselves.
//
// Lock order: the App's profile-transition lock, then `mu`, then any of: the settings
// service's locks, the pipeline's own locks, `gatewayMu`, the resolve activity's lock.
// `gatewayMu` and the resolve activity's lock are leaves. The event funnel takes no lock of this service.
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
#include <tuple>
#include <utility>
#include <vector>

#include "app/auth/base_url.h"
#include "app/commands/cache_authority.h"
#include "app/profiles/profile.h"
#include "app/overlay/resolve_activity.h"
#include "app/settings/settings_service.h"
#include "app/voiceengine/collaborators.h"
#include "app/voiceengine/component_factories.h"
#include "app/voiceengine/recognition_settings.h"
#include "app/voiceengine/debug_telemetry.h"
#include "app/voiceengine/readiness.h"
#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/wake_word_compiler.h"
#include "base/error.h"
#include "crashlog/crashlog.h"
#include "engine/engine_state.h"
#include "engine/gateway/client.h"
#include "engine/gateway/token_provider.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/pipeline.h"
#include "engine/systemcmd/system_registry.h"
#include "engine/tts/variant_refresher.h"
#include "engine/vision.h"
#include "platform/audio/audio_context.h"
#include "platform/folders.h"
#include "platform/shell/shell_context.h"

namespace ombrel::bindings {
class BindingService;
}
namespace ombrel::resolver {
class CacheStore;
class FastTrackResolver;
}

namespace ombrel::app {

class App;
class AuthService;
class PersonalityService;
class NotificationService;
class ManualCommandIndexService;
class SpeechAssembly;

class VoiceEngineService {
 public:
  VoiceEngineService();
  ~VoiceEngineService();
  VoiceEngineService(const VoiceEngineService&) = delete;
  VoiceEngineService& operator=(const VoiceEngineService&) = delete;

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

  // The start sequence itself; the caller holds mu. Refuses while a pipeline runs or while a
  // resolver is left over from a stop that failed.
  base::Error startLockedWithOptions(bool allowRecognitionFallback,
                                     const std::string& captureDeviceOverride);
  // Stops the pipeline ("stop pipeline: %w" ends it there), then resets the runtime; the
  // caller holds mu. The profile runtime adds the watchers' stop and the vJoy release.
  base::Error stopLocked();
  // Clears every runtime field of the last start; the caller holds mu.
  base::Error clearVoiceRuntimeStateLocked();
  // Stores the pipeline (or none) in `pipeline` and `publishedPipeline` together.
  void setPipelineLocked(std::shared_ptr<engine::Pipeline> next);
  // The published pipeline, read without mu.
  std::shared_ptr<engine::Pipeline> currentPublishedPipeline() const;

  // --- Protected steps: a fault inside one is reported under its name ---
  // The name stays after the step ends, so a later fault of the same start is reported under
  // the last step's name.
  base::Error startProtectedStep(std::string_view operation, const std::function<base::Error()>& step) {
    return runProtected(operation, step);
  }
  template <typename T>
  base::Result<T> startProtectedValue(std::string_view operation,
                                      const std::function<base::Result<T>()>& step) {
    return runProtected(operation, step);
  }
  // With a fault in flight: writes the crash report naming the operation and logs where it
  // went. The caller rethrows the fault afterwards. mu is held.
  void recoverStartPanicLocked(const std::exception_ptr& fault);

  // ================= Start sequence and live settings =================
  // The engine start that startLockedWithOptions runs (unless startSequence replaces it);
  // the caller holds mu and has checked the preconditions.
  base::Error runStartSequenceLocked(bool allowRecognitionFallback, const std::string& captureDeviceOverride);
  // Closes one component of a failed start, logging the rollback; an empty close does nothing.
  base::Error closeStartLockedComponent(std::string_view name, const std::function<base::Error()>& close);
  // "%s audio context not initialized" without one.
  static base::Error ensureAudioContextReady(const platform::AudioContext* audio, std::string_view label);
  // The factories every start, recogniser swap and capture switch build through; made on first
  // use from the service's model checks unless set before.
  ComponentFactories& startComponentFactories();
  // The speech assembly the start's speech engine is built with; made on first use.
  SpeechAssembly& startSpeechAssembly();

  // --- Recognition and language ---
  base::Result<std::vector<STTProcessorStatus>> ListSTTProcessors();
  base::Error SetVADSensitivity(int64_t value);
  // Each gives the resulting settings (the unchanged ones on refusal or rollback, an empty
  // record without a settings service) and the error.
  std::pair<Settings, base::Error> SetSTTModel(const std::string& processorID);
  std::pair<Settings, base::Error> SetSpeechLanguage(const std::string& language);
  std::pair<Settings, base::Error> SetPerformanceMode(bool enabled);
  std::pair<Settings, base::Error> SetResponseLanguage(const std::string& language);
  // The caller holds mu and the settings service's analyticsMutex(); it delivers the
  // notification after releasing both.
  sttSettingsOutcome applySettingsWithSTTRestartLocked(bool requireModelManager, Settings previous, Settings next);
  base::Error validateSettingsSTTModelLocked(bool requireModelManager, const Settings& settings);
  sttSettingsOutcome rollbackSettingsAfterRuntimeFailureLocked(base::Error cause, const Settings& previous);
  void applyPipelineSpeechLocalesLocked(const Settings& settings);
  void publishSpeechLanguageActivationLocked(const std::string& language);
  std::string selectedGlobalResponseLocale();
  std::string selectedResponseLocale(const std::optional<Profile>& profile);

  // --- Audio devices (listing under audioDeviceMu only) ---
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices();
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices();
  // kind: playback 1, capture 2.
  base::Result<std::vector<engine::AudioDevice>> listAudioDevices(int kind);
  base::Error SetCaptureDevice(const std::string& deviceID);
  std::string CaptureDeviceID();
  void SetVisualizerActive(bool active);

  // --- Runtime feature settings and wake words ---
  void ApplyRuntimeFeatureSettings(const Settings& settings);
  void applyRuntimeFeatureSettingsLocked(const std::optional<Profile>& profile, const Settings& settings);
  // Refuses a profile on push-to-talk without a binding: it would listen through neither.
  base::Error applyWakeWordsLocked(const std::optional<Profile>& profile);
  base::Error applyWakeWordsForSettingsLocked(const std::optional<Profile>& profile, const Settings& settings);
  // (system wake word, profile wake word).
  std::pair<std::string, std::string> resolvedWakeWordsLocked(const std::optional<Profile>& profile);
  static std::pair<std::string, std::string> resolvedWakeWordsForSettings(const std::optional<Profile>& profile,
                                                                          const Settings& settings);
  // The current settings, or an empty record without a settings service.
  Settings currentSettings();
  // The refresher of this start over the service's audio cache (none without the cache or
  // the window-shell context); the stop cancels it and waits for its task.
  void startVariantRefresherLocked(std::shared_ptr<gateway::Client> client);
  void stopVariantRefresherLocked();

  // ================= Events (event funnel) =================

  // The one funnel of every engine event; any thread, never fails, takes no service lock.
  void emitEvent(const std::string& name, const nlohmann::json& payload);
  // Focus-capture and vision-help reports turned into product-analytics events.
  void recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration);
  void setPipelineResolveActivity(bool active);

  // ================= Gateway client =================

  std::string resolveGatewayURL() const;
  // The service's gateway client for the resolved URL, made when missing or when its URL
  // changed. Refuses a URL that would carry the bearer token in the clear.
  base::Result<std::shared_ptr<gateway::Client>> ensureGatewayClient();
  // The engine start's client and its URL; the runtime reset's clear. Under gatewayMu.
  void setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL);
  std::shared_ptr<gateway::Client> currentGatewayClient();

  // ================= Debug mode =================

  void SetDebugMode(bool enabled);
  bool IsDebugModeEnabled();
  // since: milliseconds since the Unix epoch; 0 gives every stored event.
  std::vector<DebugEvent> GetDebugEvents(int64_t since);
  base::Error ClearDebugEvents();
  base::Result<std::string> ExportDebugEvents();
  void emitDebugEvents(const std::vector<DebugEvent>& batch);
  void wirePipelineTelemetryLocked();

  // ================= Readiness checks =================

  SetupReadiness RunChecks();
  SetupReadiness GetSetupReadiness();
  base::Result<std::filesystem::path> ensureVADModelReady();
  // The processor that passed and its model folder.
  base::Result<std::pair<std::string, std::filesystem::path>> ensureStartupSTTModelsReady();
  base::Result<std::filesystem::path> ensureSTTModelsReadyForProcessor(const std::string& processorID);
  base::Result<std::filesystem::path> ensureKWSModelsReady();
  // The validator handed to the model manager: the checks with this process's options.
  models::FileValidator modelFileValidator() const;
  // The checks to hand the component factories (DefaultComponentFactories).
  ModelFileChecks modelFileChecks() const { return readinessModelFileChecks(currentModelCheckOptions()); }
  modelCheckOptions currentModelCheckOptions() const;
  std::vector<std::string> startupVoiceModelIDs();

  // ================= Profile runtime =================
  // Applying a profile to the running engine: the pipeline's configuration, the resolver's
  // commands, push-to-talk, focus capture and the vJoy hardware. All `...Locked` ones run
  // under mu.

  base::Error SetProfile(const std::string& profileID);
  // Nothing to do (and success) without a pipeline or without a profile.
  base::Error applyProfileToPipelineLocked(const std::optional<Profile>& profile);
  void clearProfileFromPipelineLocked();
  // Nothing without a profile or without a resolver. The authority is handed in only by a
  // caller that already holds a current one.
  void loadResolverProfileWithAuthorityLocked(
      const std::optional<Profile>& profile,
      const std::optional<engine::BindingDefMap>& executableBindingDefs = std::nullopt,
      const std::optional<cacheOperationAuthority>& authority = std::nullopt);
  void applyPTTProfileLocked(const Profile& profile);
  void clearPTTProfileLocked();
  // Acquires (and cloaks) the vJoy devices the profile maps, releasing the others; none
  // releases everything. The result names each device's acquisition outcome.
  std::map<int, base::Error> applyVJoyProfileHardwareLocked(const std::optional<Profile>& profile);
  // The profile's voice, or the default voice; an empty ID means the active profile.
  std::string getProfileVoiceID(const std::string& profileID);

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

  // The profile with this ID, or the active one for an empty ID.
  std::optional<engineProfileSummary> findProfileByIDOrActive(const std::string& id);

  // =================================================================================
  // Fields
  // =================================================================================

  // --- Wiring: written once before the UI can call the service, only read afterwards ---
  App* app = nullptr;
  std::shared_ptr<engineProfileSource> profileService;
  std::shared_ptr<SettingsService> settingsService;
  AuthService* authService = nullptr;
  std::shared_ptr<gateway::TokenProvider> gatewayTokens;  // the account service's token faces
  std::shared_ptr<PersonalityService> personalityService;
  std::shared_ptr<engineCacheService> cacheService;
  std::shared_ptr<engineActionLog> actionLog;
  std::shared_ptr<engineCorrectionService> correction;
  std::shared_ptr<bindings::BindingService> bindingSvc;
  std::shared_ptr<engineVisionDesktopService> visionDesktopService;
  std::shared_ptr<NotificationService> notificationService;
  std::shared_ptr<ManualCommandIndexService> manualIndexService;
  std::shared_ptr<engineFillerQualification> fillerQualification;
  std::shared_ptr<engineFillerQualification> fillerQualificationDiagnostics;
  std::shared_ptr<engineProductAnalytics> productAnalytics;
  MilestoneRecorder anonymousStatistics;
  engineAcquisitionRecorder acquisition;
  std::function<void(const std::string& state)> engineStateObserver;
  // An extra hook of the event funnel; the application leaves it unset.
  std::function<void(const std::string& name, const nlohmann::json& payload)> eventEmitter;
  // The replaceable component factories (speech engines, wake-word test parts).
  serviceFactories factories;

  // --- Environment seams: the process's own unless replaced before startup ---
  platform::EnvLookup env = platform::ProcessEnv;
  BuildEndpoints buildEndpoints = BuildTimeEndpoints();
  std::optional<std::filesystem::path> configDirOverride;  // else platform::ConfigDir(env)
  std::function<base::Result<std::unique_ptr<platform::AudioContext>>()> newAudioContext;
  std::function<base::Result<models::ModelManager>()> newModelManager;
  // Builds the screen-watcher engine at start-up; unset: the service runs without one.
  std::function<std::shared_ptr<engine::VisionService>(VoiceEngineService&)> newWatcherEngine;
  std::function<base::Result<std::filesystem::path>(crashlog::CrashReport)> writeCrashReport;
  // Replaces the engine start after its preconditions (tests of the service core); unset: the
  // start sequence. The caller holds mu.
  std::function<base::Error(VoiceEngineService&, bool allowRecognitionFallback,
                            const std::string& captureDeviceOverride)>
      startSequence;
  // Operations of the profile runtime behind the system assistant's switch intents.
  std::function<base::Result<std::string>(const std::string& profileID, const std::string& setName)>
      switchBindingSet;
  std::function<base::Result<std::string>(const std::string& name, const std::string& trigger)>
      switchProfileByNameWithTrigger;
  // Re-applies the focus-capture wiring of a profile (or none); the caller holds mu.
  std::function<void(VoiceEngineService&, const std::optional<engineProfileSummary>&)>
      applySniperProfileLocked;

  // --- Process-lifetime voice resources, created by startup ---
  std::atomic<platform::ShellContext*> ctx{nullptr};
  std::shared_ptr<platform::AudioContext> malgoCtx;
  std::shared_ptr<models::ModelManager> modelManager;
  std::shared_ptr<engine::VisionService> watcherEngine;
  std::shared_ptr<WakeWordCompiler> wakeWordCompiler;

  // --- Engine runtime, guarded by mu ---
  std::mutex mu;
  std::shared_ptr<engine::Pipeline> pipeline;
  std::atomic<std::shared_ptr<engine::Pipeline>> publishedPipeline;
  std::shared_ptr<engine::Resolver> resolver;
  std::shared_ptr<engine::PTTProvider> pttManager, systemPttManager, sniperPttManager;
  std::shared_ptr<engine::VJoyController> vjoy;
  std::shared_ptr<engine::TTSEngine> activeTTSEngine;  // read without mu: use activeTTS()
  std::string activeVoiceID;
  std::string activeSTTModel, activeSTTLanguage;
  std::function<void()> streamingMonitorCancel;
  std::string startPanicOperation;
  bool onboardingCaptureAutoStarted = false, liveTestAutoStarted = false;
  bool liveTestProfileOverridden = false;
  std::string liveTestPrevProfileID;
  bool muted = false;
  // The debug timeline, made by the first switch of debug mode; also guarded by mu.
  std::shared_ptr<DebugTelemetryService> telemetry;
  std::atomic<std::shared_ptr<DebugTelemetryService>> publishedTelemetry;  // for the funnel

  // --- Start sequence and live settings ---
  // Guarded by mu: what one start builds beside the fields above.
  std::shared_ptr<resolver::CacheStore> cacheStore;
  std::shared_ptr<resolver::FastTrackResolver> fastTrackResolver;  // the same object as resolver
  std::shared_ptr<engine::HidHideService> hidhide;
  std::shared_ptr<engine::CommandExecutor> seqCommandExecutor;
  // Unset: made on first use (startComponentFactories, startSpeechAssembly).
  std::optional<ComponentFactories> componentFactories;
  std::shared_ptr<SpeechAssembly> speechAssembly;
  // Seams of the start, the machine's own when unset.
  std::function<base::Result<std::shared_ptr<engine::VJoyController>>()> newVJoyController;
  std::function<base::Result<std::shared_ptr<platform::InputSynth>>()> newInputSynth;
  std::function<std::shared_ptr<engine::HidHideService>()> newHidHide;
  // Applies the active profile to the new pipeline; unset: applyProfileToPipelineLocked.
  std::function<base::Error(const std::optional<Profile>&)> applyStartProfileLocked;
  // Where the pipeline's system-chat lines go; none: the pipeline keeps them to itself.
  std::shared_ptr<engine::SystemChatSink> systemChatSink;
  // One audio cache and one speech-variant refresher per service: the cache is made by the
  // first start and kept, the refresher runs from a start until the next stop (or reset).
  std::shared_ptr<engine::AudioCache> audioCache;
  std::unique_ptr<tts::VariantRefresher> variantRefresher;
  std::function<void()> variantRefresherCancel;
  // Alternative wordings of one reply from the gateway; unset: the refresher finds none.
  std::function<base::Result<tts::VariantRefreshResult>(std::shared_ptr<gateway::Client>, const base::Context&,
                                                        const std::string& text, const std::string& voiceID,
                                                        const std::string& personalityID, const std::string& locale)>
      backgroundVariantFetch;
  // Device listing: its own lock, so it never waits for a start.
  std::mutex audioDeviceMu;
  std::function<base::Result<std::vector<engine::AudioDevice>>(platform::AudioContext* audio, int kind)>
      audioDeviceEnumerator;
  // Non-empty while a virtual audio source feeds the engine.
  std::mutex virtualAudioMu;
  std::string virtualAudioPath;

  // --- Gateway client, guarded by gatewayMu (written under mu by starts and resets) ---
  std::mutex gatewayMu;
  std::shared_ptr<gateway::Client> gatewayClient;
  std::string gatewayClientBaseURL;

  // --- Resolve activity: the pipeline's gateway resolve and the gateway command tests, told to
  // the working indicator (its observer) under its own leaf lock ---
  overlay::ResolveActivity resolveActivity;

  // The speech engine of the running engine, as a whole reference.
  std::shared_ptr<engine::TTSEngine> activeTTS();
  void setActiveTTSLocked(std::shared_ptr<engine::TTSEngine> engine, std::string voiceID);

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
  void emitToUI(const std::string& name, const nlohmann::json& payload);

  std::mutex activeTTSMu_;  // a leaf: guards activeTTSEngine against readers without mu
  bool registeredSwitchHandlers_ = false;
  // The milestone and attribution records run here, off the caller's task; joined first when
  // the service goes away.
  engine::TaskGroup tasks_;

 public:
  // Waits for those records (tests).
  void waitForTasks() { tasks_.Wait(); }
};

}  // namespace ombrel::app
