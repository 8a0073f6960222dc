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
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/auth/base_url.h"
#include "app/commands/cache_authority.h"
#include "app/commands/command_account.h"
#include "app/profiles/profile.h"
#include "app/overlay/resolve_activity.h"
#include "app/settings/settings_service.h"
#include "app/tooling/starter_generation.h"
#include "app/voiceengine/collaborators.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/recognition_settings.h"
#include "app/voiceengine/events/debug_telemetry.h"
#include "app/voiceengine/gateway/engine_account.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/start/readiness.h"
#include "app/voiceengine/profile/resolve_policy_refresh.h"
#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/speech/thinking_filler_cache.h"
#include "app/voiceengine/devices/wake_word_compiler.h"
#include "base/channel.h"
#include "base/clock.h"
#include "app/voiceengine/profile/watcher_profiles.h"
#include "base/error.h"
#include "base/http_message.h"
#include "crashlog/crashlog.h"
#include "engine/audio/tts_file_writer.h"
#include "engine/engine_state.h"
#include "engine/gateway/operation_records.h"
#include "engine/gateway/streaming_status.h"
#include "engine/command_events.h"
#include "engine/tts/piper_engine.h"
#include "engine/watcher_config.h"
#include "engine/gateway/client.h"
#include "engine/gateway/token_provider.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/pipeline.h"
#include "engine/resolver/cache_write_coordinator.h"
#include "engine/systemcmd/system_registry.h"
#include "engine/tts/variant_refresher.h"
#include "engine/tts/voice.h"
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
class PolicySnapshotStore;
}
namespace ombrel::gateway {
class HTTPClient;
}

namespace ombrel::app {

class App;
struct ComponentFactories;
class SpeechAssembly;
struct FallbackSpeechHost;
class AuthService;
class PersonalityService;
class NotificationService;
class ManualCommandIndexService;
class CommandAccount;
struct sttTestRun;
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
  // Stops the active profile's watchers and the pipeline ("stop pipeline: %w" ends it there),
  // releases the vJoy devices, then resets the runtime; the caller holds mu.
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
  // Reports a profile on push-to-talk without a binding (it listens through neither), after
  // pushing its words and modes all the same.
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

  // ================= Fillers, variants and tests =================
  // Generated thinking fillers (thinking_fillers.cpp), the background speech-variant fetch and
  // the purge of generated cache entries (speech_variants.cpp), the microphone and recognition
  // tests (mic_test.cpp, stt_test.cpp), and the system-chat, onboarding-capture, live-test and
  // game-chat modes (capture_modes.cpp).

  // --- Thinking fillers ---
  // The cache of "thinking_fillers.json", made and loaded on first use.
  thinkingFillerCache& getThinkingFillerCache();
  // The background prefetch a profile application starts; true when it installed phrases.
  bool prefetchThinkingFillerForProfile(const std::string& profileID, const std::string& gameID,
                                        const std::string& personalityID);
  bool thinkingFillerProfileAllowsDynamic(const std::string& profileID, const std::string& gameID,
                                          const std::string& personalityID,
                                          const std::string& promptHash, const std::string& locale);
  bool thinkingFillerProfileStillCurrentLocked(const std::string& profileID, const std::string& gameID,
                                               const std::string& personalityID,
                                               const std::string& promptHash, const std::string& locale);
  bool setGeneratedThinkingFillersIfCurrent(const std::string& profileID, const std::string& gameID,
                                            const std::string& personalityID,
                                            const std::string& promptHash, const std::string& locale,
                                            const std::vector<std::string>& phrases);
  // The response locale of the profile (the active one for an empty ID), else the global one.
  std::string fillerResponseLocale(const std::string& profileID);
  // The personality's prompt (personalityPromptLookup, else the personality service's).
  std::string personalityPrompt(const std::string& personalityID);

  // --- Speech variants and the purge of generated entries ---
  // The variant refresher's fetch: one "/tts/variants" request, fenced before and after by the
  // account, the active profile, its personality, the voice and the output policy.
  base::Result<tts::VariantRefreshResult> fetchBackgroundTTSVariants(
      const base::Context& ctx, std::shared_ptr<gateway::Client> client, const std::string& phrase,
      const std::string& voiceID, const std::string& personalityID, const std::string& locale);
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
  // Whether it started the engine; the caller holds mu.
  base::Result<bool> prepareOnboardingCaptureLocked(const std::string& deviceID);
  base::Error StartLiveCommandTest(const std::string& profileID, const std::string& sessionToken);
  base::Error StopLiveCommandTest();
  // (accepted, error); never starts the engine.
  std::pair<bool, base::Error> SendGameChatMessage(const std::string& text, const std::string& profileID,
                                                   const std::string& submissionID);

  // ================= Gateway client =================

  std::string resolveGatewayURL() const;
  // The service's gateway client for the resolved URL, made when missing or when its URL
  // changed. Refuses a URL that would carry the bearer token in the clear.
  base::Result<std::shared_ptr<gateway::Client>> ensureGatewayClient();
  // The engine start's client and its URL; the runtime reset's clear. Under gatewayMu.
  void setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL);
  std::shared_ptr<gateway::Client> currentGatewayClient();

  // ================= Voices, capture and watcher actions =================
  // The voice settings and developer screens' operations and the screen watchers' actions.
  // Lock order here: previewSpeakMu before previewMu; mu before virtualAudioMu; ttsCaptureMu
  // alone, taking mu and previewMu one at a time; kwsTestMu and wakeWordRunsMu are leaves.

  // --- Engine start steps: the component factories as named protected operations ---
  base::Result<std::shared_ptr<engine::AudioCapture>> startCreateCapture(const ComponentFactories& f);
  base::Result<std::shared_ptr<engine::VADEngine>> startCreateVAD(const ComponentFactories& f,
                                                                  const std::filesystem::path& model);
  // operation: "voice-engine-start/create-stt", ".../create-stt-fallback" or "voice-engine/swap-stt".
  base::Result<std::shared_ptr<engine::STTEngine>> startCreateSTT(const ComponentFactories& f,
                                                                  const std::string& modelDir,
                                                                  const std::string& language,
                                                                  std::string_view operation);
  base::Result<std::shared_ptr<engine::KeywordSpotter>> startCreateKWS(const ComponentFactories& f,
                                                                       const std::filesystem::path& modelDir);
  base::Result<std::shared_ptr<engine::TTSEngine>> startCreateTTS(const ComponentFactories& f,
                                                                  const SpeechAssembly* assembly,
                                                                  const tts::Voice* voice);
  // The hooks the start hands out; none takes mu.
  void focusPressHook();
  void focusReleaseHook();
  void showAppHook();
  void hideAppHook();
  std::string visionProfileIDHook();
  std::string visionGameIDHook();
  bool variantRefresherIdle();
  bool variantRefresherOnline();
  bool variantRefresherAllowed();
  bool isCurrentVoiceSettingsSignature(const std::string& voiceID, const std::string& signature);
  // The refresher's synthesis through the test-speech engine; the WAV bytes.
  base::Result<std::vector<uint8_t>> synthesizeVariant(const base::Context& ctx, const std::string& text,
                                                       const std::string& voiceID, const std::string& signature,
                                                       const std::string& locale);
  // Inside the pipeline's start, after its components and before its loops; mu is held.
  // language: the start's settings snapshot; a profile queues its resolve-policy refresh.
  void runtimeActivationLocked(const std::string& processorID, const std::string& language,
                               const std::optional<Profile>& profile);

  // --- Streaming status and clarifications ---
  gateway::StreamingStatus GetStreamingStatus();
  // None while the engine is stopped.
  std::optional<std::vector<engine::StreamingQuestion>> PendingStreamingQuestions();
  base::Error SubmitStreamingClarification(const std::string& clarificationID, const std::string& answer);
  base::Error CancelStreamingRequest(const std::string& requestID);
  base::Error CancelStreamingClarification(const std::string& clarificationID);
  base::Error ArmStreamingClarification(const std::string& clarificationID);
  // Ends the previous monitor and starts one for this client; the caller holds mu. The monitor
  // ends with streamingMonitorCancel (the runtime reset) or when the client is replaced.
  void startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client);
  void runStreamingMonitor(std::shared_ptr<gateway::HTTPClient> client, base::Context ctx);
  bool isServiceGatewayClient(const std::shared_ptr<gateway::HTTPClient>& client);

  // --- Wake words ---
  // {"status": "compiling"|"done", "needed": bool}; a needed compile runs in the background.
  nlohmann::json CheckWakeWordCompilation(const std::string& keyword);
  bool IsWakeWordCompiled(const std::string& keyword);
  // Listens for the keyword beside the engine for at most wakeWordTestTimeout.
  base::Error StartWakeWordTest(const std::string& keyword);
  base::Error StopWakeWordTest();

  // --- Voice list and preview locales ---
  // One record per voice of the catalogue, then the imported ones; checks the disk each call.
  nlohmann::json GetVoices();
  // Blank: the global response locale; else the tag's catalogue locale, or
  // "unsupported response language %q".
  base::Result<std::string> responseLocaleForPreview(const std::string& language);
  static base::Context withPreviewSpeechLocale(const base::Context& ctx, const std::string& tag);
  static base::Context withPreviewResponseLocale(const base::Context& ctx, const std::string& tag);
  static std::string previewSpeechLocaleFromContext(const base::Context* ctx, const std::string& fallback);
  static std::string previewResponseLocaleFromContext(const base::Context* ctx, const std::string& fallback);

  // --- Voice previews (session numbers only grow; a stale one is ignored) ---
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

  struct previewRequestTicket {
    uint64_t request = 0;
    base::Context ctx = base::Context::Background();
    bool allowed = false;
  };
  previewRequestTicket beginPreviewRequest();
  previewRequestTicket beginPreviewRequestWithSession(std::optional<uint64_t> session);
  bool isCurrentPreviewRequest(uint64_t request);
  using previewEngineBuilder =
      std::function<base::Result<std::shared_ptr<engine::TTSEngine>>(const tts::Voice&)>;
  base::Result<std::shared_ptr<engine::TTSEngine>> getPreviewEngineWithBuilderForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID, const std::string& key,
      const previewEngineBuilder& build);
  base::Result<std::shared_ptr<engine::TTSEngine>> getPreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID);
  base::Result<std::shared_ptr<engine::TTSEngine>> getVoicePreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID);
  base::Result<std::shared_ptr<engine::TTSEngine>> getVoicePreviewEngineWithPiperOptionsForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID,
      const tts::PiperSynthesisOptions& options);
  base::Result<std::shared_ptr<engine::TTSEngine>> getPersonalityPreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID, const std::string& token);
  base::Error speakPreviewRequest(const base::Context& ctx, uint64_t request,
                                  const std::shared_ptr<engine::TTSEngine>& engine,
                                  const std::string& text, const std::string& voiceID,
                                  const std::string& locale);
  void applyPreviewEngineSettings(engine::TTSEngine& engine);
  void stopPreview(std::optional<uint64_t> session);
  // The voice-settings signature of a voice; empty without a speech assembly.
  std::string currentVoiceSettingsSignature(const std::string& voiceID);
  // The host of the spoken fallback (the system voice when a cloud voice fails).
  std::shared_ptr<const FallbackSpeechHost> fallbackSpeechHost();
  // The profile's effective response locale (blank: the active profile).
  std::string profileResponseLocale(const std::string& profileID);
  base::Error previewVoiceWith(std::optional<uint64_t> session, const std::string& voiceID,
                               const std::string& responseLanguage);
  base::Error previewDraftWith(std::optional<uint64_t> session, const std::string& voiceID,
                               const PiperVoiceOverrideSettings& draft, const std::string& responseLanguage);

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

  base::Error testPersonality(std::optional<uint64_t> session, const std::string& personalityID,
                              const std::optional<std::string>& draftPrompt, const std::string& text,
                              const std::string& voiceID, const std::string& gameID, const std::string& gameName,
                              bool allowLonger, const std::string& inputType, const std::string& responseLanguage);
  base::Error testPersonalityDraft(std::optional<uint64_t> session, const std::string& prompt,
                                   const std::string& text, const std::string& voiceID, const std::string& gameID,
                                   const std::string& gameName, bool allowLonger, const std::string& inputType,
                                   const std::string& responseLanguage);
  std::string resolveVoiceIDForPersonalityTest(const std::string& voiceID);
  std::string resolveFallbackPersonalityPrompt(const std::string& personalityID, const std::string& gameID);
  std::string personalityTestAccessToken();
  base::Result<gateway::TestResponse> fetchPersonalityTTSText(const base::Context& ctx,
                                                               const gateway::TestRequest& req);

  // --- Voice selection and mute ---
  base::Error SetVoice(const std::string& voiceID);
  base::Error Mute();
  base::Error Unmute();
  bool IsMuted();

  // --- Speech capture to a WAV file ---
  base::Error StartTTSCapture(const std::string& folder);
  base::Error StopTTSCapture();
  std::string GetLastTTSCapturePath();
  base::Error stopTTSCaptureLocked();  // under ttsCaptureMu

  // --- Virtual audio input ---
  base::Result<std::string> UploadVirtualAudio(const std::string& content, const std::string& name);
  base::Error StartVirtualAudio(const std::string& path);
  base::Error StopVirtualAudio();
  void SetVirtualAudioPath(const std::string& path);
  std::string GetVirtualAudioPath();
  // The private folder uploads go to (created 0700, checked).
  base::Result<std::filesystem::path> virtualAudioUploadDir();

  // --- Screen-watcher trigger actions ---
  base::Error executeWatcherTriggerAction(const std::string& resultText, const engine::WatcherConfig& watcher);
  static std::string watcherAlertMessage(const std::string& resultText, const engine::WatcherConfig& watcher);
  base::Error speakWatcherAlert(const std::string& resultText, const engine::WatcherConfig& watcher);
  base::Error executeWatcherOmbrelCommand(const std::string& profileID, const std::string& command);
  // Checks at once; the switch itself runs off the calling task (see watcher_actions.cpp).
  base::Result<std::string> switchBindingSetByID(const std::string& profileID, const std::string& setID);
  base::Result<std::string> switchProfileByNameOrIDWithTrigger(const std::string& name, const std::string& trigger);
  std::optional<Profile> findProfileByNameOrID(const std::string& nameOrID);
  std::shared_ptr<engine::Pipeline> currentPipeline();

  // ================= Debug mode =================

  void SetDebugMode(bool enabled);
  bool IsDebugModeEnabled();
  // since: milliseconds since the Unix epoch; 0 gives every stored event.
  std::vector<DebugEvent> GetDebugEvents(int64_t since);
  base::Error ClearDebugEvents();
  base::Result<std::string> ExportDebugEvents();
  void emitDebugEvents(const std::vector<DebugEvent>& batch);
  void wirePipelineTelemetryLocked();

  // ================= Starter commands =================
  // The UI's starter-command generation, run by the generator the application wires in;
  // without one, "starter generation is unavailable".

  base::Result<StarterGenerationResult> GenerateStarterCommands(const std::string& profileID);
  bool CancelStarterGeneration();
  void RecordStarterGuideDisplayed();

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

  // --- Profile application (profile_application.cpp) ---
  // Blank: clears the profile. Stops the previous profile's watchers, applies, starts the new
  // one's; a failed apply starts the previous profile's watchers again and returns the error.
  base::Error SetProfile(const std::string& profileID);
  // Nothing to do (and success) without a pipeline or without a profile. A refused publication
  // ("publish profile configuration") leaves the previous profile's configuration, vJoy
  // devices, cloaking, executor mappings and voice in force.
  base::Error applyProfileToPipelineLocked(const std::optional<Profile>& profile);
  void clearProfileFromPipelineLocked();
  // "voice not found: %s", or "set profile tts in pipeline: %w".
  base::Error syncProfileVoiceLocked(const Profile& profile);
  // Builds, wraps and installs the voice's engine; an error changes nothing.
  base::Error replacePipelineVoiceLocked(const tts::Voice& voice);
  // Failures are printed.
  void startWatchersForProfileLocked(const std::string& profileID);
  void stopWatchersForProfileLocked(const std::string& profileID);
  void applyThinkingFillersForProfileLocked(const Profile& profile);
  // The spoken binding-set switch: the matched set's name, trimmed. Does not take mu.
  base::Result<std::string> switchBindingSetByName(const std::string& profileID,
                                                   const std::string& setName);
  // The profile's voice, or the default voice; an empty ID means the active profile.
  std::string getProfileVoiceID(const std::string& profileID);
  // The engine as the pipeline and sequences speak through it: falling back to the system
  // voice when it fails.
  std::shared_ptr<engine::TTSEngine> newServiceFallbackTTS(std::shared_ptr<engine::TTSEngine> primary);

  // --- The resolver (resolver_profile.cpp) ---
  // Nothing without a profile or without a resolver. The authority is handed in only by a
  // caller that already holds a current one.
  void loadResolverProfileWithAuthorityLocked(
      const std::optional<Profile>& profile,
      const std::optional<engine::BindingDefMap>& executableBindingDefs = std::nullopt,
      const std::optional<cacheOperationAuthority>& authority = std::nullopt);
  // An empty manual profile, no sequences and no loaded private cache.
  void clearResolverProfileLocked();
  // Takes mu: installs the prepared index of the active profile.
  void refreshPreparedManualIndex(const std::string& profileID);
  // True when the manual commands were restored under this session generation.
  bool restoreManualCommandsForAuthTransitionLocked(const std::optional<Profile>& profile,
                                                    uint64_t sessionGeneration);
  // Takes mu: the active profile after the signed-in account changed.
  void reconcileProfileForAuthTransition(uint64_t sessionGeneration);

  // --- Executable bindings and vJoy (executable_bindings.cpp) ---
  // Acquires (and cloaks) the vJoy devices the profile maps, releasing the others; none
  // releases everything. The result names each device's acquisition outcome.
  std::map<int64_t, base::Error> applyVJoyProfileHardwareLocked(const std::optional<Profile>& profile);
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

  // --- Push-to-talk, focus capture, sequences (ptt_wiring.cpp) ---
  void applyPTTProfileLocked(const Profile& profile);
  void clearPTTProfileLocked();
  void applySystemPTTSettingsLocked(const Settings& settings);
  // The default of the replaceable applySniperProfileLocked below.
  void applyFocusCaptureProfileLocked(const std::optional<Profile>& profile);
  // None unless a pipeline, the command executor, a speech engine and a resolver exist.
  // Without bindings: the active profile's active bindings.
  std::shared_ptr<engine::SequenceRunner> buildSequenceRunnerLocked(
      const std::optional<engine::BindingDefMap>& bindings);
  // Outside a profile transition only.
  void refreshSequenceRunnerLocked();

  // --- Fields of the profile runtime ---
  // Wiring, written before the UI can call the service.
  std::shared_ptr<CommandAccount> cacheAccount;  // the signed-in account for the private cache
  std::shared_ptr<engineProfileMutations> profileMutations;  // the App's runtime-aware mutation
  GameConfigLookup gameConfigs;               // the game library's effective configurations
  GamePersonalityLookup gamePersonalities;    // game definitions' own personalities
  // Engine runtime, guarded by mu; set by the engine start.
  std::shared_ptr<engine::HidHideService> hidhide;
  std::shared_ptr<engine::CommandExecutor> seqCommandExecutor;

  // profile apply completion
  // --- Resolve-language policy refresh (resolve_policy_refresh.cpp) ---
  // One background task per applied profile keeps the pipeline's resolve policy in step with
  // it: a fresh stored snapshot at once, then fetched ones, each refetched before it goes
  // stale; the policy is cleared whenever no valid snapshot is held. Lock order: mu, then
  // policyRefreshMu, then the pipeline's locks. The task never takes mu.
  // The caller holds mu. Replaces a running refresh with one for the profile, or cancels when
  // none can run (no pipeline, settings, account or profile; signed out; no game or input
  // context). Returns once the task is started.
  void queueResolvePolicyRefreshLocked(const std::optional<Profile>& profile);
  // The caller holds mu. Ends the running refresh and clears the pipeline's policy.
  void cancelResolvePolicyRefreshLocked();
  void runResolvePolicyRefresh(const base::Context& ctx, const resolvePolicyRefresh& refresh);
  // Installs the snapshot while the refresh is current and its account still signed in; with
  // a fetch time it is also stored. True when the pipeline took it.
  bool commitResolvePolicySnapshot(const std::optional<base::Time>& fetchedAt, const resolvePolicyRefresh& refresh,
                                   const gateway::ResolvePolicySnapshot& snapshot);
  bool clearResolvePolicyIfCurrent(const resolvePolicyRefresh& refresh);
  // Wiring: the sealed per-owner snapshot store (none: nothing is stored or restored).
  std::shared_ptr<resolver::PolicySnapshotStore> policySnapshotStore;
  // The refresh's waits and times; the system clock when unset.
  base::Clock* policyRefreshClock = nullptr;
  std::mutex policyRefreshMu;
  base::CancelFunc policyRefreshCancel;  // under policyRefreshMu
  uint64_t policyRefreshSequence = 0;    // under policyRefreshMu; moves at every queue and cancel
  // --- Thinking fillers of an applied profile ---
  // The generated-filler prefetch a profile application starts off mu (profile ID, game ID,
  // personality ID); unset: prefetchThinkingFillerForProfile.
  std::function<void(const std::string& profileID, const std::string& gameID, const std::string& personalityID)>
      thinkingFillerPrefetch;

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

  // =================================================================================
  // Fields
  // =================================================================================

  // --- Wiring: written once before the UI can call the service, only read afterwards ---
  App* app = nullptr;
  // The desktop's foreground window; each start hands it to its pipeline so cloud resolves
  // name the window the player looks at. None sends no window.
  std::shared_ptr<engine::WindowDetector> windowDetector;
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
  std::shared_ptr<StarterGenerator> starterGenerator;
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

  // --- Fillers, variants and tests: seams and state ---
  // Generated fillers: the stored profile with this ID, or the active one for an empty ID (the
  // the service's findProfileByIDOrActive unless a test replaces it), the personality's prompt (unset:
  // the personality service's), the account the background work fences on (unset: the account
  // service), and what sends the filler request (unset: the curl client).
  std::function<std::optional<Profile>(const std::string& id)> profileRecordByIDOrActive;
  // That seam when set (tests), else findProfileByIDOrActive.
  std::optional<Profile> fillerProfile(const std::string& id);
  std::function<std::string(const std::string& personalityID)> personalityPromptLookup;
  std::shared_ptr<engineAccount> engineAccountOverride;
  std::shared_ptr<base::HttpDoer> fillerHTTP;
  std::shared_ptr<engineAccount> backgroundAccount();
  bool fillerAllowsDynamicLocked(const std::string& profileID, const std::string& gameID,
                                 const std::string& personalityID, const std::string& promptHash,
                                 const std::string& locale);
  // Variants and the purge: the effective configuration of a game (unset: no game is known)
  // and the cache store the purge writes when no resolver writes the cache (set by the engine
  // start). The purge captures its authority from cacheAccount (unset: the account service).
  GameConfigLookup gameConfigLookup;
  std::shared_ptr<resolver::CacheStore> generatedCacheStore;
  std::shared_ptr<CommandAccount> purgeAccount();
  // Device tests: their parts (unset: the engine's own components), and the microphone test
  // under micTestMu.
  std::function<base::Result<std::shared_ptr<engine::AudioCapture>>(VoiceEngineService&)> newTestCapture;
  std::function<base::Result<std::shared_ptr<engine::VADEngine>>(const std::filesystem::path&)> newTestVAD;
  std::function<base::Result<std::shared_ptr<engine::STTEngine>>(
      const std::string& modelDir, const std::string& language, bool useGPU)>
      newTestSTT;
  std::mutex micTestMu;
  std::shared_ptr<engine::AudioCapture> micTestCapture;
  std::shared_ptr<engine::VADEngine> micTestVAD;
  std::shared_ptr<base::Channel<bool>> micTestStop;  // closed when the test stops
  std::chrono::nanoseconds micTestDuration{std::chrono::seconds(30)};
  base::Result<std::shared_ptr<engine::AudioCapture>> makeTestCapture();
  base::Result<std::shared_ptr<engine::VADEngine>> makeTestVAD(const std::filesystem::path& model);
  base::Result<std::shared_ptr<engine::STTEngine>> makeTestSTT(const std::string& modelDir,
                                                               const std::string& language);
  void prepareTestCapture(engine::AudioCapture& capture, const Settings& settings);
  void stopMicTestLocked();
  void runSTTTest(sttTestRun& run, const std::string& deviceID);
  // Capture modes: the onboarding prepare and start (the engine started when idle, then the
  // pipeline's step; a failed step stops an engine this call started).
  base::Error startOnboardingCaptureWith(std::string_view operation, const std::string& deviceID,
                                         std::string_view prepareContext,
                                         const std::function<base::Error(engine::Pipeline&)>& step,
                                         bool wrapStepError);
  // --- Start sequence and live settings ---
  // Guarded by mu: what one start builds beside the fields above.
  std::shared_ptr<resolver::CacheStore> cacheStore;
  std::shared_ptr<resolver::FastTrackResolver> fastTrackResolver;  // the same object as resolver
  // Unset: made on first use (startComponentFactories, startSpeechAssembly).
  std::optional<ComponentFactories> componentFactories;
  std::shared_ptr<SpeechAssembly> speechAssembly;
  // engine start completion
  // A leaf: startSpeechAssembly makes the assembly once under it, since previews build their
  // engines through it from the UI's threads while a start may hold mu.
  std::mutex speechAssemblyMu;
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
  // Alternative wordings of one reply from the gateway; unset: fetchBackgroundTTSVariants.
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
  // --- Voices, capture and watcher actions ---
  // The streaming monitor's pace.
  std::chrono::nanoseconds streamingStatusInterval = std::chrono::seconds(60);
  std::chrono::nanoseconds streamingFeaturesInterval = std::chrono::seconds(180);
  std::chrono::nanoseconds streamingFeaturesFetchLimit = std::chrono::seconds(5);
  // Wake-word test, under kwsTestMu (a leaf): the running test's capture and its stop.
  std::chrono::nanoseconds wakeWordTestTimeout = std::chrono::seconds(15);
  std::mutex kwsTestMu;
  std::shared_ptr<engine::AudioCapture> kwsTestCapture;
  base::CancelFunc kwsTestStop;
  bool kwsTestStarting = false;
  // Previews, under previewMu; previewSpeakMu (taken first) serialises builds and speech.
  std::mutex previewSpeakMu, previewMu;
  std::shared_ptr<engine::TTSEngine> previewTTS;
  std::string previewVoiceID;  // the cache key of previewTTS
  std::string previewVoiceOf;  // the voice ID previewTTS speaks
  uint64_t previewRequest = 0;
  base::CancelFunc previewCancel;
  uint64_t previewSession = 0;
  bool previewStopped = false;
  // Speech capture, under ttsCaptureMu.
  std::mutex ttsCaptureMu;
  std::shared_ptr<audio::TTSFileWriter> ttsFileWriter;
  std::shared_ptr<engine::SampleBlockQueue> ttsCaptureCh;
  base::CancelFunc ttsCaptureStop;
  std::string lastTTSCapturePath;
  // Seams of these operations; each may be left unset.
  std::shared_ptr<watcherProfileCoordinator> profileCoordinator;  // unset: no App
  std::function<base::Error(const std::string& message)> watcherAlertNotifier;  // else notificationService
  std::function<std::string(const std::string& voiceID)> voiceSettingsSignature;
  // Replaces the running pipeline's voice; unset: replacePipelineVoiceLocked. The caller holds mu.
  std::function<base::Error(VoiceEngineService&, const tts::Voice&)> replacePipelineVoice;
  // The profile's effective response locale; unset: the global response locale.
  std::function<std::string(const std::string& profileID)> profileResponseLocaleOf;
  // The personality test's gateway request; unset: a client for the service endpoints.
  std::function<base::Result<gateway::TestResponse>(const base::Context&, const gateway::TestRequest&)>
      personalityTestGateway;
  // A game's own personality (gameID, personalityID) from the game definitions.
  std::function<std::optional<GamePersonality>(const std::string& gameID, const std::string& personalityID)>
      gamePersonality;
  // The per-user runtime folder the uploads go below; unset: platform::PrivateRuntimeDir.
  std::function<base::Result<std::filesystem::path>()> runtimeDir;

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
  // Pipelines the service let go of, released here rather than under mu; joined by the
  // destructor.
  engine::TaskGroup pipelineReaper_;

 public:
  // Waits for those records (tests).
  void waitForTasks() { tasks_.Wait(); }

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
  // Ends both device tests before the members above go (declared after them, so it runs first).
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
