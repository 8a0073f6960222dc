// The voice engine: one object per engine start that holds every speech-input, resolution,
// actuation and speech-output component, the engine state, the profile configuration applied
// to it, and the queues and locks of its loops. The voice engine service builds it with
// NewPipeline, configures it through setters, starts it once, stops it once and discards it.
//
// Lock order: profileTransitionMu before mu; captureSwapMu before mu; lifecycleMutationMu
// (read side, held across a state change) before mu; the read side of mu before pttMu. Command
// resolution: lifecycleMutationMu (read), the account gate, profileTransitionMu (read),
// resolvePolicyPublicationMu, mu; gatewayResolveMu before mu and resolveActivityMu; the
// streaming coordinator's lock before mu and before the execution owner's lock. vizMu,
// speechEventMu and each sample ring's lock are leaves, never held while mu is taken. Events,
// callbacks of other components and invalidation of work in flight run with no pipeline lock
// held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/actuation.h"
#include "engine/app_services.h"
#include "engine/engine_state.h"
#include "engine/pipeline/response/action_log_response_tracker.h"
#include "engine/pipeline/response/binding_execution.h"
#include "engine/execution_lease.h"
#include "engine/game_chat.h"
#include "engine/gateway/client.h"
#include "engine/gateway/learned_rule_store.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/listening/routing_handoffs.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/listening/vad_loop_runtime.h"
#include "engine/profile_configuration.h"
#include "engine/quickreact.h"
#include "engine/resolve_activity.h"
#include "engine/resolve_result.h"
#include "engine/resolver.h"
#include "engine/pipeline/listening/sample_ring.h"
#include "engine/sequence_records.h"
#include "engine/speech_input.h"
#include "engine/pipeline/speech/speech_coordinator.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "engine/speech_handles.h"
#include "engine/speech_output.h"
#include "engine/pipeline/speech/speech_output_writer.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"
#include "engine/pipeline/resolution/streaming_request.h"
#include "engine/system_chat.h"
#include "engine/tts_request.h"
#include "engine/vision.h"

namespace ombrel::engine {

// Events go to the UI (through the voice engine service) as a name and a JSON payload. The
// callback is never called with a pipeline lock held; events from the audio thread
// ("ombrel:audio-level") require it to return without blocking.
using EmitEventFunc = std::function<void(const std::string& name, const nlohmann::json& payload)>;

// Package-wide switch handlers, set once by the voice engine service and called by the system
// assistant's intents; an empty slot means switching is unavailable.
using SwitchBindingSetHandler = std::function<base::Result<std::string>(
    const std::string& activeProfileID, const std::string& bindingSetName)>;
using SwitchProfileHandler =
    std::function<base::Result<std::string>(const std::string& profileName)>;
void SetSwitchBindingSetHandler(SwitchBindingSetHandler handler);
void SetSwitchProfileHandler(SwitchProfileHandler handler);
SwitchBindingSetHandler CurrentSwitchBindingSetHandler();
SwitchProfileHandler CurrentSwitchProfileHandler();

class Pipeline;

// Never fails; any component may be empty (Start refuses when a required one is missing).
// The clock drives every timing rule of the pipeline.
std::unique_ptr<Pipeline> NewPipeline(
    std::shared_ptr<AudioCapture> capture, std::shared_ptr<VADEngine> vad,
    std::shared_ptr<STTEngine> stt, std::shared_ptr<KeywordSpotter> kws,
    std::shared_ptr<PTTProvider> ptt, std::shared_ptr<PTTProvider> systemPtt,
    std::shared_ptr<Resolver> resolver, std::shared_ptr<InputInjector> executor,
    std::shared_ptr<VJoyController> vjoy, std::shared_ptr<CachedTTSPlayer> tts,
    std::shared_ptr<ActionLogger> logger, EmitEventFunc emitEvent, std::function<void()> onShowApp,
    std::function<void()> onHideApp, base::Clock& clock = base::SystemClock());

class Pipeline {
  struct PrivateTag {};

 public:
  Pipeline(PrivateTag, base::Clock& clock);
  // Stops the pipeline if its owner did not, and joins every task it started.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // --- Configuration ---
  void SetTelemetry(std::shared_ptr<TelemetryEmitter> telemetry);
  void SetGateway(std::shared_ptr<gateway::Client> gateway,
                  std::shared_ptr<gateway::LearnedRuleStore> ruleStore);
  std::shared_ptr<gateway::Client> GetGateway();
  std::string GetGameID();
  // Keeps the previous words and gating when the keyword spotter refuses the new ones.
  base::Error SetWakeWords(const std::string& systemWakeWord, const std::string& profileWakeWord);
  void SetKWSActive(bool active);
  void SetPerformanceMode(bool on);
  void SetVADSensitivity(int64_t sensitivity);
  void SetVisualizerActive(bool active);
  // Whether the active profile can execute anything (setup readiness).
  bool HasExecutableBindings();
  // The focus-capture push-to-talk provider; set before Start.
  void SetSniperPTTProvider(std::shared_ptr<PTTProvider> provider);

  // --- Start and stop ---
  base::Error Start();
  // activation runs after every component started and before the audio callback is installed.
  base::Error StartWithRuntimeActivation(std::function<void()> activation);
  // Always succeeds.
  base::Error Stop();

  // --- State ---
  VoiceEngineState GetState();
  // "idle" to "listening" without speech.
  void ResumeListeningSilently();

  // --- Capture and recogniser ---
  void SetCaptureDeviceID(const std::string& deviceID);
  std::string CaptureDeviceID();
  base::Error SetCaptureProvider(std::shared_ptr<AudioCapture> capture);
  base::Error SetCaptureProviderForDevice(std::shared_ptr<AudioCapture> capture,
                                          const std::string& deviceID);
  base::Error SwapSTT(std::shared_ptr<STTEngine> replacement);

  // --- Profile configuration ---
  ProfileConfigurationTransition BeginProfileConfigurationTransition();
  bool ProfileConfigurationTransitionActive();
  // False, changing nothing, when the token is stale or no transition is open.
  bool ApplyProfileConfiguration(const ProfileConfigurationTransition& transition,
                                 const PipelineProfileConfiguration& configuration);
  bool AbortProfileConfigurationTransition(const ProfileConfigurationTransition& transition);
  void SetSpeechLocales(const std::string& speechLocale, const std::string& responseLocale);
  void SetSystemResponseLocale(const std::string& locale);

  // Profile-configuration setters outside a transition; each makes an open token stale.
  void SetBindingExecutionTimings(BindingExecutionTimings timings);
  void SetAlwaysConfirmActions(const std::vector<std::string>& actionIDs);
  void SetBindingDefs(const BindingDefMap& defs);
  void SetBindingDefCandidates(const BindingDefCandidateMap& candidates);
  void SetVJoyMappings(const std::vector<VJoyDeviceMapping>& mappings);
  void SetSequenceRunner(std::shared_ptr<SequenceRunner> runner);
  void SetSequences(const SequenceRunMap& runs);
  void SetSequencesEnabled(bool enabled);
  void SetSequenceDraftingEnabled(bool enabled);
  void SetSequenceInterruptionMode(const std::string& mode);
  void SetQuickReactConfig(bool enabled);

  // === Speech routing, system-chat and onboarding capture, focus capture (h-route) ===
  // Where routed utterances go; set before Start (tests swap in fakes).
  void SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs);
  base::Error BeginSystemChatCapture();
  void CancelSystemChatCapture();
  base::Error PrepareOnboardingCapture();
  base::Error BeginOnboardingCapture();
  void StopOnboardingCapture();
  void CancelOnboardingCapture();
  void SetSniperHandler(std::shared_ptr<SniperHandler> handler);
  std::shared_ptr<SniperHandler> GetSniperHandler();
  void SetSniperModes(bool enabled, bool useDoublePress);
  void TriggerSniperPress();
  void TriggerSniperRelease();
  // === end h-route ===

 private:
  friend class PipelineTestPeer;
  friend std::unique_ptr<Pipeline> NewPipeline(
      std::shared_ptr<AudioCapture>, std::shared_ptr<VADEngine>, std::shared_ptr<STTEngine>,
      std::shared_ptr<KeywordSpotter>, std::shared_ptr<PTTProvider>, std::shared_ptr<PTTProvider>,
      std::shared_ptr<Resolver>, std::shared_ptr<InputInjector>, std::shared_ptr<VJoyController>,
      std::shared_ptr<CachedTTSPlayer>, std::shared_ptr<ActionLogger>, EmitEventFunc,
      std::function<void()>, std::function<void()>, base::Clock&);

  // --- Events and telemetry (pipeline_events.cpp) ---
  void emit(const std::string& name, const nlohmann::json& payload);
  std::shared_ptr<TelemetryEmitter> currentTelemetry();
  void telemetryEmit(const std::string& event,
                     const std::optional<TelemetryMetadata>& metadata = std::nullopt);
  void telemetryStartCycle();
  void telemetryEndCycle();
  std::optional<TelemetryMetadata> sttDiagnosticsMetadata();

  // --- Start and stop (pipeline_lifecycle.cpp) ---
  struct startStopper {
    std::string name;
    std::function<base::Error()> stop;
  };
  base::Error validateComponents();
  base::Error startComponents(const std::string& deviceID);
  base::Error startComponent(const std::string& name, const std::function<base::Error()>& start);
  static base::Error rollbackStoppers(const std::vector<startStopper>& stoppers);
  void launchLoops();

  // --- State machine (pipeline_state.cpp) ---
  uint64_t setState(EngineState next);
  pipelineStateTransition setStateLocked(EngineState next);
  void emitStateTransition(const pipelineStateTransition& t);
  void emitEngineState();
  bool processingStateRevisionStillCurrent(uint64_t revision);
  void releaseProcessingStateRevision(uint64_t revision);
  bool transitionStateRevision(uint64_t revision, EngineState expected, EngineState next,
                               const std::vector<gatewayResolveAuthority>& authorities);
  void setAudioLevel(double level);
  VoiceEngineState snapshotLocked() const;

  // --- Capture (pipeline_capture.cpp) ---
  void installAudioCallback(const std::shared_ptr<AudioCapture>& target);
  void onAudioSamples(SampleSpan samples, double level);
  base::Error swapCapture(std::shared_ptr<AudioCapture> next, std::string deviceID);
  base::Error rollbackCaptureSwap(base::Error cause, const std::shared_ptr<AudioCapture>& next,
                                  const std::shared_ptr<AudioCapture>& previous,
                                  const std::string& previousDeviceID);

  // --- Voice-activity flags and push-to-talk input (pipeline_vad_flags.cpp) ---
  vadSampleFlags currentVADSampleFlags();
  void observeProfilePTTInput(SampleSpan samples);
  void onPTTPress(const std::string& source);
  void onPTTRelease(const std::string& source);

  // --- Visualiser (pipeline_visualizer.cpp) ---
  void appendVisualizerSamples(SampleSpan samples);
  void runVisualizerFeeder(uint64_t generation, base::Context ctx,
                           std::shared_ptr<base::Ticker> ticker);
  void stopVisualizer();

  // --- Loops (pipeline_loops.cpp) ---
  void vadLoop();
  void handleVADSampleChunk(audioSampleChunk chunk);
  void handleForcedPTTFinalize(const pttFinalizeEvent& event);
  void resetVADWakeWordState();
  void pipelineController();
  void drainSpeechEvents();
  void ttsLoop();

  // --- Cancelling work in flight (pipeline_invalidation.cpp) ---
  void invalidateNaturalCommandAuthority();
  void cancelPendingGatewayResolveWork();
  void cancelAllStreamingRequests();
  void clearGuidedCommandArming(const std::string& recoveryReason);
  void cancelSniperHandler();
  TTSRequest currentTTSRequest(TTSRequest request);

  // --- Profile configuration (pipeline_profile_transition.cpp) ---
  bool transitionTokenValidLocked(const ProfileConfigurationTransition& t) const;
  pipelineProfileConfigurationSnapshot captureProfileConfigurationSnapshotLocked() const;
  void restoreProfileConfigurationSnapshotLocked(const pipelineProfileConfigurationSnapshot& s);
  void clearSequenceWorkLocked();
  // Under both locks: counts a profile-configuration change made while a transition is open.
  void noteProfileConfigurationMutationLocked();
  // One setter's change, made under profileTransitionMu and mu and noted as above; commands
  // resolved against the old setting are abandoned afterwards unless they are kept.
  enum class commandsInFlight { kKept, kAbandoned };
  void changeProfileSetting(commandsInFlight inFlight, const std::function<void()>& change);
  void tellResolverLocales(const std::shared_ptr<Resolver>& resolver,
                           const std::string& speechLocale, const std::string& responseLocale,
                           const std::string& personalityPrompt, const std::string& ttsProvider,
                           bool allowLongerResponses);

  // Every timing rule reads this clock.
  base::Clock& clock;
  // Held by every callback handed to a component; closed by the destructor.
  std::shared_ptr<CallbackGate> callbackGate = std::make_shared<CallbackGate>();

  // Lifecycle locks.
  std::shared_mutex lifecycleMutationMu;  // around stopped
  std::shared_mutex profileTransitionMu;  // profile transitions
  mutable std::shared_mutex mu;           // the state lock

  // Components (mu), except telemetry, which is swapped atomically.
  std::shared_ptr<AudioCapture> capture;
  std::shared_ptr<VADEngine> vad;
  std::shared_ptr<STTEngine> stt;
  std::shared_ptr<KeywordSpotter> kws;
  std::shared_ptr<PTTProvider> ptt;
  std::shared_ptr<PTTProvider> systemPtt;
  std::shared_ptr<PTTProvider> sniperPtt;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<InputInjector> executor;
  std::shared_ptr<VJoyController> vjoy;
  std::shared_ptr<CachedTTSPlayer> tts;
  std::shared_ptr<ActionLogger> logger;
  std::atomic<std::shared_ptr<TelemetryEmitter>> telemetry;
  std::shared_ptr<gateway::Client> gateway;
  std::shared_ptr<gateway::LearnedRuleStore> ruleStore;

  // Engine state (mu).
  EngineState state = EngineState::kIdle;
  uint64_t stateRevision = 0;
  double audioLevel = 0;
  std::string inputWarning;
  std::string partialText;
  std::string finalText;
  std::string activeProfileID;
  std::string activeProfileName;
  std::string activeBindingSetID;
  std::atomic<int32_t> stopped{0};  // written once, under lifecycleMutationMu

  // Capture.
  std::string captureDeviceID;         // mu
  bool captureSwapInProgress = false;  // mu
  WaitGroup captureCallbackWG;         // audio callbacks past the entry check
  std::mutex captureSwapMu;            // serialises capture swaps

  // Visualiser (vizMu).
  std::mutex vizMu;
  bool visualizerActive = false;
  std::shared_ptr<base::Ticker> vizTicker;
  std::vector<int16_t> vizSampleBuf;
  uint64_t vizGeneration = 0;  // tells a feeder that its activation has ended
  base::CancelFunc vizCancel;
  std::thread vizFeeder;
  std::vector<std::thread> vizRetired;  // feeders that switched themselves off, joined later

  // Wake word (mu).
  bool kwsActive = false;
  bool kwsActivated = false;
  std::string kwsLastKeyword;
  std::string systemWakeWord;
  std::string profileWakeWord;
  base::MonoTime lastWakeWordTTSCancel;
  base::MonoTime wakeWordFollowUpUntil;

  // Loop wake-ups and queues. Each loop's inputs share its waker.
  std::shared_ptr<LoopWaker> vadWaker = std::make_shared<LoopWaker>();
  std::shared_ptr<LoopWaker> controllerWaker = std::make_shared<LoopWaker>();
  std::shared_ptr<LoopWaker> ttsWaker = std::make_shared<LoopWaker>();
  std::shared_ptr<LoopWaker> quickReactWaker = std::make_shared<LoopWaker>();
  LoopQueue<audioSampleChunk> samplesCh{256, vadWaker};
  LoopQueue<Signal> kwsActivatedCh{1, vadWaker};  // wake-word re-arm
  LoopQueue<pttFinalizeEvent> pttFinalizeCh{4, vadWaker};
  LoopQueue<Signal> speechEventCh{1, controllerWaker};
  LoopQueue<std::string> kwsDetectedCh{1, controllerWaker};
  LoopQueue<TTSRequest> ttsQueue{10, ttsWaker};
  LoopQueue<Signal> ttsCancelCh{1, ttsWaker};
  LoopQueue<Signal> quickReactCancelCh{1, quickReactWaker};
  LoopQueue<Signal> quickReactAuthorityCancelCh{1, quickReactWaker};
  LoopQueue<Signal> compositeCancelCh{1};
  LoopQueue<bool> confirmCh{1};
  // Shared with the sequence runner, which reads the answers.
  const std::shared_ptr<base::Channel<std::string>> seqConfirmCh =
      std::make_shared<base::Channel<std::string>>(1);

  // Listening front end.
  std::mutex speechEventMu;
  std::vector<speechEvent> speechEventQueue;  // speechEventMu
  preRollBuffer captureHistory{kCaptureHistorySamples};
  std::chrono::nanoseconds speechEndSilenceGrace{std::chrono::milliseconds(75)};  // mu
  bool micMuted = false;                                                          // mu
  bool ttsPlaying = false;                                                        // mu
  bool systemChatCapture = false;  // mu, the system-chat capture fields below too
  base::MonoTime systemChatDeadline;
  bool systemChatRecording = false;
  bool systemChatCaptureDiscard = false;
  gatewayResolveAuthority systemChatCaptureAuthority;
  std::string systemChatCaptureOwnerID;
  bool onboardingCapture = false;  // mu, the onboarding flags below too
  bool onboardingCapturePrepared = false;
  bool onboardingCapturePressed = false;
  bool onboardingCaptureDiscard = false;
  bool testModeActive = false;  // mu, the test-mode fields below too
  bool testResultConsumed = false;
  uint64_t testGeneration = 0;
  std::string testModeProfileID;
  std::string testSessionToken;
  uint64_t quickReactSpeechGeneration = 0;  // mu

  // Push-to-talk and focus capture.
  bool profilePTTEnabled = false;                                                   // mu
  bool systemPTTEnabled = false;                                                    // mu
  bool sniperEnabled = false;                                                       // mu
  bool sniperUseDoublePTT = false;                                                  // mu
  pttInputAttempt profilePTTInput;                                                  // mu
  std::chrono::nanoseconds profilePTTReleaseDelay{std::chrono::milliseconds(200)};  // mu
  std::chrono::nanoseconds systemPTTReleaseDelay{std::chrono::milliseconds(200)};   // mu
  bool pttToneEnabled = false;                                                      // mu
  std::function<void()> playPTTTone;                                                // mu
  std::mutex pttMu;
  std::shared_ptr<SniperHandler> sniper;  // pttMu, the fields below too
  base::MonoTime profilePTTLastRelease;
  base::MonoTime systemPTTLastRelease;
  base::MonoTime pttSecondPressAt;
  bool pttDoublePressActive = false;
  bool sniperContextArmed = false;
  bool sniperContextPending = false;
  bool sniperContextFollowUp = false;
  bool sniperContextSubmit = false;
  bool sniperPromptPTTPressed = false;
  std::string sniperContextText;
  std::string pttSource;

  // Profile configuration (mu; transitions also under profileTransitionMu).
  uint64_t profileGeneration = 0;
  uint64_t bindingGeneration = 0;
  uint64_t confirmationPolicyGeneration = 0;
  uint64_t executionPolicyGeneration = 0;
  bool profileConfigurationTransitionActive = false;
  uint64_t profileConfigurationTransitionGeneration = 0;
  uint64_t profileConfigurationMutationGeneration = 0;
  BindingCatalogue bindings;  // the catalogue filtered for speechLocale
  BindingCatalogue bindingCatalogue;
  BindingDefMap bindingDefs;
  BindingDefCandidateMap bindingDefCandidates;
  std::map<uint64_t, uint64_t> vjoyMappings;
  std::set<uint64_t> vjoyOutputDevices;
  bool vjoyMappingsSet = false;
  BindingExecutionTimings bindingExecutionTimings{25, 80, 2000};
  // Hands out the execution lease, so only one command acts at a time.
  const std::shared_ptr<ActionExecutionOwner> actionExecutionOwner = ActionExecutionOwner::New();
  // Binding execution over a copy of the profile's bindings, mappings and timings, taken under
  // mu (pipeline_binding_execution.cpp).
  BindingExecution newBindingExecution();
  // Command outcomes and action-log records (pipeline_outcomes.cpp).
  std::chrono::nanoseconds elapsedOutcome(std::chrono::system_clock::time_point start);
  int64_t transcriptReadyLatencyMs();
  ActionLogEntry newActionLogEntryWithCommandID(const std::string& phrase,
                                                const std::string& resolvedAction,
                                                const std::string& source, bool success,
                                                int64_t fallbackLatencyMs,
                                                const std::string& commandID);
  void appendActionLogEntry(const ActionLogEntry& entry);
  void appendActionLogEntryWithResponse(const std::shared_ptr<actionLogResponseTracker>& tracker,
                                        ActionLogEntry entry);
  void recordSuccessfulActionContext(const std::string& phrase, const std::string& actionID,
                                     const std::string& source,
                                     std::chrono::system_clock::time_point executedAt);
  std::string gameID;
  std::optional<ResolveContent> gameContent;
  std::string gameContentIdentity;
  bool contentUnavailable = false;
  std::string gameName;
  std::string personalityID;
  std::string personalityPrompt;
  bool allowLongerResponses = false;
  std::string addressMeAs;
  bool allowUnverified = false;
  std::string sessionStartTime;
  std::set<std::string> alwaysConfirmActions;
  std::string ttsProvider;
  std::string speechLocale = "en-US";
  std::string responseLocale = "en-US";
  std::string systemResponseLocale = "en-US";
  std::string ttsVoiceID;
  std::string ttsVoiceSettingsSignature;
  int64_t ttsVolume = 100;
  bool quickReactEnabled = false;
  std::shared_ptr<SequenceRunner> seqRunner;
  SequenceRunMap seqRuns;
  bool sequencesEnabled = true;
  bool aiSequencesEnabled = false;
  std::string seqIntMode = "halt";
  base::CancelFunc seqCancel;
  std::optional<SequenceState> seqState;
  // A sequence triggered in "queue" mode while another ran, with the authorities it was
  // triggered under; oldest first.
  struct queuedSequence {
    std::string sequenceID;
    std::vector<gatewayResolveAuthority> authorities;
  };
  std::vector<queuedSequence> seqQueue;
  std::optional<PreviousActionContext> lastActionContext;

  // Performance (mu).
  bool performanceMode = false;
  int64_t vadSensitivityBase = 0;

  // Command resolution and response handling.
  std::atomic<uint64_t> compositeCancellationGeneration{0};
  std::chrono::nanoseconds quickReactCancelWindow{std::chrono::milliseconds(1500)};
  std::chrono::nanoseconds thinkingFillerDelay{std::chrono::seconds(2)};

  // Lifecycle.
  base::CancelableContext stopCh;     // cancelled by Stop
  std::atomic<bool> started{false};   // Start was called
  std::atomic<bool> launched{false};  // the loops were launched
  TaskGroup wg;                       // the long-lived loops
  TaskGroup tasks;                    // short-lived tasks
  EmitEventFunc emitEvent;
  std::function<std::chrono::system_clock::time_point()> outcomeNow;
  std::function<void()> onShowApp;
  std::function<void()> onHideApp;
  // ===== Listening: voice-activity loop, recordings, push-to-talk =====
  // (pipeline_vad_loop*.cpp, pipeline_recording*.cpp, pipeline_ptt*.cpp)
 public:
  // Each takes the write side of mu.
  void SetPTTModes(bool profileEnabled, bool systemEnabled);
  // A negative delay is stored as 0.
  void SetPTTReleaseDelays(std::chrono::nanoseconds profile, std::chrono::nanoseconds system);
  // play runs as its own task at each press while enabled.
  void SetPTTToneConfig(bool enabled, std::function<void()> play);
  // Developer hook: told of every speech event as the voice-activity loop hands it to the
  // controller, on the loop's task with no lock held. Set before Start.
  void SetSpeechHandOffObserver(std::function<void(const speechEvent&)> observer);

 private:
  friend class PipelineListenPeer;

  // Voice-activity loop (pipeline_vad_loop.cpp).
  void runVADSampleChunk(vadLoopRuntime& rt, audioSampleChunk chunk);
  bool processWakeWordSamples(SampleSpan samples, const vadSampleFlags& flags);
  void cancelSpeechOnWakeWord();
  bool shouldRunVADForSamples(bool recording, const vadSampleFlags& flags);
  bool shouldGateVADSamples(bool recording, SampleSpan samples, preRollBuffer& preRoll,
                            const vadSampleFlags& flags);
  void handleVADSpeechState(bool speech, vadLoopRuntime& rt, audioSampleChunk chunk,
                            const vadSampleFlags& flags);
  void resetVADWakeWordStateFor(vadLoopRuntime& rt);

  // Recordings (pipeline_recording*.cpp).
  void startVADRecordingWithPTTPreRoll(const audioSampleChunk& chunk, vadLoopRuntime& rt,
                                       const vadSampleFlags& flags);
  void feedSpeechStartSamples(const audioSampleChunk& chunk, vadLoopRuntime& rt,
                              const vadSampleFlags& flags);
  Samples readPTTPreRoll(const vadSampleFlags& flags);
  void notifySpeechStart();
  speechCapture speechCaptureMetadata();
  // The fencing record a recording pins at its start; command resolution extends it.
  gatewayResolveAuthority captureSpeechAuthority();
  void updateVADRecording(SampleSpan samples, vadLoopRuntime& rt);
  std::chrono::nanoseconds currentSpeechEndSilenceGrace();
  void finishVADRecording(vadLoopRuntime& rt);
  speechCapture finalizeSpeechCapture(speechCapture capture);
  void enqueueSpeechEvent(speechEvent event);
  std::shared_ptr<STTEngine> currentSTT();

  // Push-to-talk (pipeline_ptt*.cpp).
  void setPTTWakeWordBypass(const std::string& source, bool pressed);
  void scheduleForcedPTTFinalize(const std::string& source, base::MonoTime releasedAt,
                                 std::chrono::nanoseconds delay);
  bool hasActivePTTRecordingSource();
  bool shouldFinalizeReleasedPTTRecording(const vadSampleFlags& flags);
  std::pair<std::string, base::MonoTime> currentPTTFinalizeTelemetrySource();
  base::MonoTime pttFinalizeDrainCutoff(const std::string& source, base::MonoTime releasedAt);
  std::optional<base::MonoTime> adaptivePTTFinalizeCutoff(const std::string& source,
                                                          base::MonoTime releasedAt,
                                                          base::MonoTime silenceSince,
                                                          const vadSampleFlags& flags,
                                                          const audioSampleChunk& chunk);
  int64_t drainPendingSamplesBeforePTTFinalize(vadLoopRuntime& rt, base::MonoTime cutoff);
  void emitPTTTailFinalizedTelemetry(const std::string& source, base::MonoTime releasedAt,
                                     int64_t drained);
  void emitPTTFinalized(const std::string& source, base::MonoTime releasedAt);
  void runForcedPTTFinalize(vadLoopRuntime& rt, const pttFinalizeEvent& event);
  void beginPTTInputFeedback(const std::string& source, base::MonoTime pressedAt);
  void completeProfilePTTInput(base::MonoTime releasedAt);
  void clearInputWarning();
  void emitPTTPressedTelemetry(const std::string& source);
  int64_t unixMillisOf(base::MonoTime t);

  vadLoopRuntime vadRuntime;               // the voice-activity loop's task only
  base::WallTime transcriptReadyAt;        // mu
  std::function<void(const speechEvent&)> speechHandOffObserver;  // set before Start
  // ===== end of the listening block =====
  // === Speech routing, system-chat and onboarding capture, focus capture (h-route) ===
  friend class PipelineRouteTestPeer;
  // Controller (pipeline_controller.cpp).
  std::optional<speechEvent> dequeueSpeechEvent();
  void handlePipelineSpeechStart();
  void handlePipelineSpeechEnd(speechCapture capture);
  std::string normalizeTranscriptForRoutingMode(std::string_view text, bool lowerCase);
  void emitTranscriptNormalizationTelemetry(const std::string& raw, const std::string& normalized);
  bool armWakeWordFollowUpWindow();
  void waitAndExpireWakeWordFollowUp(base::MonoTime until);
  EngineState currentPipelineState();
  bool routeSpeechEndToPendingSTT(const speechCapture& capture);
  std::shared_ptr<const speechRoutingHandoffs> currentRouting();
  bool authorityUnchanged(const gatewayResolveAuthority& authority);
  // Confirmations and test mode (pipeline_controller_confirm.cpp).
  bool routeTextToConfirmation(const std::string& text, bool systemInput);
  bool routeSequenceConfirmation(const std::string& text);
  bool routeTestCommand(const std::string& text, uint64_t generation);
  std::pair<std::string, bool> confirmationDecision(const std::string& text);
  // System-chat capture (pipeline_system_chat.cpp).
  struct systemChatSpeechFinish {
    std::string owner;
    bool discarded = false;
    bool isSystemChat = false;
    gatewayResolveAuthority pinned;
  };
  void expireSystemChatCapture(base::MonoTime deadline);
  systemChatSpeechFinish finishSystemChatSpeechCapture(const speechCapture& capture);
  void clearSystemChatWindowLocked();
  // Onboarding capture (pipeline_onboarding.cpp).
  bool onboardingCaptureActive();
  bool routeOnboardingCapture(const std::string& text, float confidence);
  // Focus capture (pipeline_sniper.cpp).
  bool captureSniperContextIfArmed(std::string_view transcript);
  void clearSniperContextForRelease(base::MonoTime releasedAt);
  static std::string sniperCaptureMode(const std::shared_ptr<SniperHandler>& handler);
  void clearSniperContextLocked();

  std::atomic<std::shared_ptr<const speechRoutingHandoffs>> routingHandoffs{
      std::make_shared<const speechRoutingHandoffs>()};
  // The always-confirm wait's reply queue when it brings its own (mu); else confirmCh.
  std::shared_ptr<LoopQueue<bool>> confirmationReplies;
  // The lease of the running sequence (mu).
  std::shared_ptr<ActionExecutionLease> seqExecution;
  // === end h-route ===
  // === Speech output (pipeline_speech_*.cpp) ===
 public:
  // Speech requests: each is queued for the speech loop, or finished at once.
  void Speak(const std::string& text);
  // The voice (trimmed) is kept whatever the pipeline's voice is.
  void SpeakWithVoice(const std::string& text, const std::string& voiceID);
  // Stops the current speech and finishes what waits; never blocks.
  void CancelSpeech();
  // Clamped to 0..100.
  void SetTTSVolume(int64_t volume);
  void SetTTSVoiceID(const std::string& voiceID);
  void SetTTSVoiceContext(const std::string& provider, const std::string& voiceID,
                          const std::string& settingsSignature);
  // mutation runs under the state lock, so no request is stamped between it and the store.
  void ApplyVoiceSettingsSignature(const std::string& signature, std::function<void()> mutation);
  // Never fails.
  base::Error SetTTS(std::shared_ptr<TTSEngine> engine);
  void SetSystemChatSink(std::shared_ptr<SystemChatSink> sink);
  // Thinking fillers: phrases failing the waiting-phrase rules are dropped.
  void SetThinkingFillers(const std::string& gameID, const std::string& personalityID,
                          const std::vector<std::string>& phrases);
  // Zero or less means the default of 2 s.
  void SetThinkingFillerDelay(std::chrono::nanoseconds delay);
  // A filler for the focus capture; the returned function stops it.
  std::function<void()> StartThinkingFiller();
  void SetFillerQualification(std::shared_ptr<FillerQualification> harness);

 private:
  friend class PipelineSpeechPeer;
  struct speechPlayback {
    TTSRequest request;
    std::shared_ptr<OneShotSignal> done;
    base::CancelFunc cancel;
    bool high = false;
  };

  // Requests (pipeline_speech_requests.cpp).
  void speakRequest(TTSRequest request);
  TTSRequest stampTTSRequest(TTSRequest request);
  void finishSpeechRequest(const TTSRequest& request);
  // Command replies of the spoken copy, in the response locale.
  std::string commandSpokenCopy(const std::string& key, const std::vector<std::string>& args = {});
  void speakCopy(const std::string& key, const std::vector<std::string>& args = {});
  // System-assistant speech (pipeline_speech_system.cpp), mirrored into system chat.
  void speakSystemForOwner(const std::string& text, const std::string& owner,
                           const std::string& speechID, const std::string& status);
  void speakSystemWithStatus(const std::string& text, const std::string& status);
  void speakSystemConfirmationPrompt(const std::string& text);
  void speakCurrentConfirmationCopy(const std::string& key);
  void speakSystemCopy(const std::string& key, const std::vector<std::string>& args = {});
  void speakSystemErrorCopy(const std::string& key, const std::vector<std::string>& args = {});
  void appendSystemChatEntry(const std::string& owner, const std::string& role,
                             const std::string& text, const std::string& source,
                             const std::string& status);
  std::string currentSystemChatOwnerID();
  bool systemActionPending();
  bool streamingEnabled() { return streamingSpeechMode.load(); }

  // The speech loop (pipeline_speech_loop.cpp).
  void runSpeechLoop();
  streamingSpeechCoordinator& speechCoordinator();
  bool speechCaptureActive();
  void handleIncomingSpeech(TTSRequest request);
  void startSpeech(TTSRequest request);
  void playSpeech(speechPlayback playback, uint64_t generation,
                  std::shared_ptr<CachedTTSPlayer> player, base::Context playbackCtx,
                  std::shared_ptr<fillerQualificationSpeech> record);
  void completeOwnedSpeech(uint64_t generation, const base::Context& playbackCtx,
                           const base::Error& err, const TTSRequest& request);
  void stopCurrentSpeech();
  void markSpeechIdle();
  // Streaming entry points: high priority. speakStreamingRequest waits for the end.
  void speakStreamingRequest(const base::Context& ctx, TTSRequest request);
  void streamingQuestionSpeech(const std::string& question, const std::string& requestID,
                               const std::optional<base::Context>& requestCtx,
                               std::shared_ptr<FillerQualificationLease> qualification,
                               const std::string& commandID);

  // Thinking fillers (pipeline_speech_fillers.cpp).
  std::chrono::nanoseconds getThinkingFillerDelay();
  std::function<void()> startThinkingProgress(const base::Context& ctx,
                                              const std::string& commandID, bool detach,
                                              std::function<bool()> stillCurrent);

  // Variant enrichment (pipeline_speech_variants.cpp).
  void queueTTSVariantEnrichmentFromGatewayResponseForAuthority(
      const gateway::AIResponse* response, const ttsVariantRequestContext& context,
      const gatewayResolveAuthority& authority);
  std::shared_ptr<base::Channel<std::string>> queueTTSVariantEnrichmentFromLocalHitForAuthority(
      const std::string& transcript, const ResolveResult& result,
      const gatewayResolveAuthority& authority);
  std::shared_ptr<base::Channel<std::string>> queueTTSVariantEnrichmentForAuthority(
      ttsVariantEnrichmentSeed seed, const gatewayResolveAuthority& authority);
  void reportTTSVariantSkip(const std::string& reason, const std::string& source,
                            TelemetryMetadata extra = {});

  // Speech fields (mu unless noted).
  uint64_t speechGeneration = 0;
  std::shared_ptr<OneShotSignal> ttsPlaybackOwner;
  std::unique_ptr<streamingSpeechCoordinator> speech;
  std::map<std::string, std::vector<std::string>> thinkingFillers;
  std::shared_ptr<SystemChatSink> systemChatSink;
  std::atomic<bool> streamingSpeechMode{false};
  std::shared_ptr<TTSVariantEnricher> ttsVariantEnricher = std::make_shared<TTSVariantEnricher>();
  std::atomic<std::shared_ptr<FillerQualification>> fillerQualification;
  std::optional<speechPlayback> currentSpeech;  // the speech loop's task only
  // === end of speech output ===
  // === Command resolution (pipeline_natural_command.cpp, pipeline_resolve_*.cpp,
  // pipeline_gateway_resolve*.cpp, pipeline_learned_rules.cpp, pipeline_action_execution.cpp) ===
 public:
  // Who is signed in, and the session revision; each invalidates every command in flight.
  void SetAccountIDProvider(std::function<std::string()> provider);
  void SetSessionRevisionProvider(std::function<std::string()> provider);
  // (session revision, session-scoped, inner) -> ran: runs inner at most once, only while the
  // sign-in state cannot change and the revision is the current one.
  using AuthorityMutationGate =
      std::function<bool(const std::string&, bool, const std::function<void()>&)>;
  void SetAuthorityMutationGate(AuthorityMutationGate gate);
  // False, changing nothing, for a snapshot that is not valid.
  bool SetResolvePolicySnapshot(const gateway::ResolvePolicySnapshot& snapshot);
  void ClearResolvePolicy();
  gateway::ResolvePolicySnapshot CurrentResolvePolicySnapshot();
  // Runs op under the policy publication lock while the given input IDs are the current ones.
  bool WithCurrentInputAuthority(const std::string& inputContextID,
                                 const std::string& inputPolicyID, const std::function<void()>& op);
  gateway::ResolvePolicyRequest CurrentResolveContentContext();
  // Fences the storage of speech variants: (output policy ID, producer policy ID, op) -> ran.
  using OutputVariantGuard = std::function<bool(const std::string&, const std::string&,
                                                const std::function<void()>&)>;
  // The output context ID of a variants request that still describes the pipeline, and its
  // guard; ("", none) otherwise.
  std::pair<std::string, OutputVariantGuard> CaptureOutputVariantAuthority(
      const std::string& profileID, const gateway::TTSVariantsRequest& request);
  // Set before Start (tests and tools swap in their own).
  void SetNaturalCommandHandoffs(naturalCommandHandoffs handoffs);

 private:
  friend class PipelineResolutionPeer;
  // Resolve authority and policy fencing (pipeline_resolve_authority.cpp).
  gatewayResolveAuthority captureGatewayResolveAuthorityWithToken(bool withToken);
  bool gatewayResolveAuthorityUnchanged(const gatewayResolveAuthority& a);
  bool gatewayResolveAuthorityStillCurrent(const gatewayResolveAuthority& a);
  bool gatewayResolveAuthoritiesStillCurrent(const std::vector<gatewayResolveAuthority>& list);
  bool gatewayResolvePolicyAuthorityStillCurrent(const gatewayResolveAuthority& a);
  bool gatewayResolveProfileAuthorityStillCurrent(const gatewayResolveAuthority& a);
  bool mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                        const gatewayResolveAuthority& a);
  bool mutateForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                          const std::function<void()>& op);
  bool mutateForGatewayResolveProfileAuthority(const std::function<void()>& op,
                                               const gatewayResolveAuthority& a);
  base::Context gatewayResolveRequestContext(const base::Context& ctx,
                                             const std::shared_ptr<gateway::Client>& client);
  base::Context gatewayResolveRequestContextForAuthority(
      const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
      const gatewayResolveAuthority& a);
  bool actionableBoundGatewayResponse(const gateway::AIResponse* r);
  std::string outputVariantContextIDLocked(const std::string& accountID) const;
  bool hasKnownBindingAction(const std::string& actionID);
  // The composite check: exactly two distinct known actions, neither a composite, the delay in
  // 0..10,000 ms (300 ms when absent). Tests as true when executable.
  struct compositePreflight {
    std::chrono::milliseconds delay{0};
    bool executable = false;
    std::string first, second;  // trimmed; empty when not executable
    explicit operator bool() const { return executable; }
  };
  compositePreflight preflightCompositeActions(const std::vector<std::string>& actions,
                                               std::optional<int64_t> delayMs);
  void installCommandResolutionRouting();

  // Execution lease for a command (pipeline_action_execution.cpp).
  std::pair<std::shared_ptr<ActionExecutionLease>, std::vector<gatewayResolveAuthority>>
  beginActionExecution(const naturalCommandRef& op,
                       const std::vector<gatewayResolveAuthority>& authorities);

  // Resolve activity (pipeline_resolve_activity.cpp).
  std::shared_ptr<ResolveActivityHandle> beginResolveActivity(uint64_t seq);
  void endResolveActivity(const ResolveActivityHandle* activity);
  void finishResolveActivityDispatch(uint64_t seq);
  void clearResolveActivity();
  void clearResolveActivityLocked();
  std::shared_ptr<ResolveActivityHandle> confirmationResolveActivity();

  // The gateway-resolve slot (pipeline_gateway_resolve_slot.cpp).
  std::pair<base::Context, uint64_t> beginGatewayResolve(std::optional<uint64_t> revision);
  std::pair<base::Context, uint64_t> beginGatewayResolveForOperation(const naturalCommandRef& op);
  bool gatewayResolveStillCurrent(uint64_t seq, const gatewayResolveAuthority* a = nullptr);
  bool claimGatewayResolve(uint64_t seq, const gatewayResolveAuthority& a);
  void finishGatewayResolve(uint64_t seq);
  void releaseGatewayResolveProcessing(uint64_t seq);
  void watchGatewayResolveAuthority(const base::Context& ctx, uint64_t seq,
                                    const gatewayResolveAuthority& a);

  // Natural commands and routing (pipeline_natural_command*.cpp).
  std::shared_ptr<const naturalCommandHandoffs> currentCommandHandoffs();
  naturalCommandRef prepareNaturalCommandWithProcessingOwnership(const std::string& text,
                                                                 bool requireProcessingState);
  void resolveNaturalSpokenTranscript(const std::string& text, const speechCapture& capture);
  void resolvePreparedNaturalTranscript(const std::string& text, const naturalCommandRef& op);
  void resolveManualOnlyForOperation(const std::string& text, const naturalCommandRef& op);
  void handleManualOnlyMiss(const naturalCommandRef& op);
  void resolveTranscriptForOperation(const std::string& text, const naturalCommandRef& op);
  bool manualAmbiguityMustStayLocal();
  ResolveResult resolveLocalCommand(const std::string& text, const std::string& profileID,
                                    const std::string& bindingSetID);
  int lookupCapabilityForOperation(const naturalCommandRef& op);
  ResolveContext buildResolveContext(std::chrono::system_clock::time_point now);
  std::optional<gateway::PreviousContext> previousContextForGateway(
      std::chrono::system_clock::time_point now);
  // The engine state of an operation: the plain state machine without a streaming request,
  // the streaming session's rules with one (pipeline_streaming_state.cpp).
  void setStateForOperation(const naturalCommandRef& op, EngineState next);
  bool transitionStateRevisionForOperation(uint64_t revision, EngineState from, EngineState to,
                                           const naturalCommandRef& op,
                                           const std::vector<gatewayResolveAuthority>& authorities);
  // Closes the operation's streaming resolve; nothing without a streaming request.
  void finishStreamingResolve(const naturalCommandRef& op);
  gatewayResolveAuthority localExecutionAuthorityForResult(const naturalCommandRef& op,
                                                           const ResolveResult& result);
  bool requiresAlwaysConfirm(const std::string& actionID);
  void runExecuteCommandForOperation(const std::string& text, const naturalCommandRef& op,
                                     const gatewayResolveAuthority& authority,
                                     const ResolveResult& result);
  void appendTerminalCommandOutcomeWithResponse(const std::string& transcript,
                                                const std::string& source,
                                                const naturalCommandRef& op,
                                                const std::string& outcome,
                                                const std::string& errorCategory);
  // Queues one of the command replies of the spoken copy as a plain speech request; returns
  // its text.
  std::string speakResolutionCopy(const std::string& key);
  std::chrono::system_clock::time_point nowForOutcome();
  int64_t elapsedOutcomeMs(std::chrono::system_clock::time_point start);

  // Cloud resolve (pipeline_gateway_resolve.cpp).
  bool canUseGateway();
  bool canUseGatewayForOperation(const naturalCommandRef& op);
  bool canUseGatewayDryRun();
  void resolveViaGatewayForOperation(const std::string& text, const naturalCommandRef& op);
  std::string actionableGatewayResponseRejectionCategory(const gateway::AIResponse* r);
  gateway::ResolveRequest buildNaturalResolveRequest(const std::string& text,
                                                     const naturalCommandRef& op,
                                                     const std::string& commandID,
                                                     std::string& profileIDOut);

  // Learned rules (pipeline_learned_rules.cpp).
  bool saveGatewayResponseLearningRulesForAuthority(
      const std::string& profileID, const gateway::AIResponse* r,
      const std::optional<gateway::PreviousContext>& previous,
      const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a);
  bool safeGatewayLearnRule(const gateway::NewRule* rule);
  bool safeInverseLearnRule(const gateway::NewRule* rule);
  gateway::NewRule contextualGatewayLearnRule(
      const gateway::AIResponse& r, const std::optional<gateway::PreviousContext>& previous,
      gateway::NewRule rule);
  base::Error saveGatewayLearnedRule(const std::string& profileID, const gateway::NewRule& rule,
                                     const ttsVariantRequestContext& speech);
  // One guarded save; false when the authority refused it (a store error is logged).
  bool saveLearnedRuleUnderAuthority(const std::string& logLabel, const std::string& profileID,
                                     gateway::NewRule rule, const ttsVariantRequestContext& speech,
                                     const gatewayResolveAuthority& a);

  // Resolve enrichment (pipeline_resolve_enrichment.cpp).
  void queueResolveEnrichmentFromGatewayResponseForAuthority(
      const gateway::AIResponse& r, const gateway::ResolveRequest& q,
      const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a);
  void runResolveEnrichment(base::Context parent, gateway::ResolveEnrichmentRequest req,
                            gateway::AIResponse seedSource, std::string profileID,
                            ttsVariantRequestContext speech, gatewayResolveAuthority a);
  bool applyResolveEnrichmentResponse(const std::string& profileID,
                                      const gateway::ResolveEnrichmentResponse* e,
                                      bool learningAllowed, const ttsVariantRequestContext& speech,
                                      const gatewayResolveAuthority& a);
  base::CancelableContext newGatewayEnrichmentContext(std::chrono::nanoseconds limit,
                                                      const base::Context& parent,
                                                      const gatewayResolveAuthority& a);
  void watchGatewayEnrichmentAuthority(const base::Context& ctx, base::CancelFunc cancel,
                                       const gatewayResolveAuthority& a);
  bool resolveEnrichmentContextStillCurrent(const std::string& profileID,
                                            const ttsVariantRequestContext& speech);
  void emitEnrichmentTelemetry(const std::string& event, TelemetryMetadata fields);

  // Resolve policy and providers (mu; publication also under resolvePolicyPublicationMu).
  std::mutex resolvePolicyPublicationMu;
  gateway::ResolvePolicySnapshot resolvePolicy;  // the zero snapshot when none is set
  uint64_t resolvePolicyGeneration = 0;
  std::function<std::string()> accountIDProvider;
  std::function<std::string()> sessionRevisionProvider;
  AuthorityMutationGate authorityMutationGate;
  std::atomic<std::shared_ptr<const naturalCommandHandoffs>> commandHandoffs{
      std::make_shared<const naturalCommandHandoffs>()};
  // The whole cloud resolve of one command, retries and waits included.
  std::chrono::nanoseconds resolveBudget{std::chrono::seconds(40)};

  // The gateway-resolve slot: seq and cancel under gatewayResolveMu, the processing hold
  // under mu. Lock order: gatewayResolveMu, then mu or resolveActivityMu.
  std::mutex gatewayResolveMu;
  uint64_t gatewayResolveSeq = 0;
  base::CancelFunc gatewayResolveCancel;
  uint64_t gatewayResolveProcessingSeq = 0;
  uint64_t gatewayResolveStateRevision = 0;
  std::mutex resolveActivityMu;
  std::shared_ptr<ResolveActivityHandle> currentResolveActivity;  // resolveActivityMu
  // === end of command resolution ===
  // === Response handling (pipeline_response_dispatch.cpp, pipeline_single_action.cpp,
  // pipeline_unverified_action.cpp, pipeline_always_confirm.cpp, pipeline_outcomes.cpp) ===
  friend class PipelineResponsePeer;
  // Every response handler: (response, transcript, reply request, latency ms, operation,
  // authorities); the response's learned rules and the authorities are changed in place.
  using aiResponseHandler = void (Pipeline::*)(gateway::AIResponse&, const std::string&,
                                               TTSRequest, int64_t, const naturalCommandRef&,
                                               std::vector<gatewayResolveAuthority>&);
  gatewayResolveAuthority handleAIResponseWithTTSContextForOperation(
      gateway::AIResponse& response, const std::string& transcript,
      std::optional<int64_t> latencyMs, const ttsVariantRequestContext& speech,
      gatewayResolveAuthority authority, const naturalCommandRef& op);
  void installResponseHandling();
  void correlateNaturalCommandOperation(const naturalCommandRef& op,
                                        const gateway::AIResponse& response);
  void handleNoopAIResponse(gateway::AIResponse& r, const std::string& transcript,
                            TTSRequest request, int64_t latencyMs, const naturalCommandRef& op,
                            std::vector<gatewayResolveAuthority>& authorities);
  void handleCommunicationAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                     TTSRequest request, int64_t latencyMs,
                                     const naturalCommandRef& op,
                                     std::vector<gatewayResolveAuthority>& authorities);
  void handleLookupAIResponse(gateway::AIResponse& r, const std::string& transcript,
                              TTSRequest request, int64_t latencyMs, const naturalCommandRef& op,
                              std::vector<gatewayResolveAuthority>& authorities);
  void handleCompositeAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                 TTSRequest request, int64_t latencyMs,
                                 const naturalCommandRef& op,
                                 std::vector<gatewayResolveAuthority>& authorities);
  void handleMultiActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                   TTSRequest request, int64_t latencyMs,
                                   const naturalCommandRef& op,
                                   std::vector<gatewayResolveAuthority>& authorities);
  void handleSingleActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                    TTSRequest request, int64_t latencyMs,
                                    const naturalCommandRef& op,
                                    std::vector<gatewayResolveAuthority>& authorities);
  void handleDynamicActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                     TTSRequest request, int64_t latencyMs,
                                     const naturalCommandRef& op,
                                     std::vector<gatewayResolveAuthority>& authorities);
  void handleUnverifiedAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                  TTSRequest request, int64_t latencyMs,
                                  const naturalCommandRef& op,
                                  std::vector<gatewayResolveAuthority>& authorities);
  void answerOnlyAIResponse(const std::string& action, bool alwaysSpeak,
                            const gateway::AIResponse& r, const std::string& transcript,
                            TTSRequest request, int64_t latencyMs, const naturalCommandRef& op,
                            const std::vector<gatewayResolveAuthority>& authorities);
  void handleUnknownSingleAction(const std::string& actionID, const std::string& transcript,
                                 const naturalCommandRef& op);
  void handleUnverifiedKeyCombo(const std::vector<std::string>& keys,
                                const std::string& transcript, const std::string& description,
                                int64_t latencyMs, double confidence, const std::string& reasoning,
                                const std::string& replyText, const std::string& ruleType,
                                const naturalCommandRef& op, bool learningAllowed,
                                const std::vector<gatewayResolveAuthority>& authorities);
  bool saveUnverifiedLearnedRuleForAuthority(const std::string& transcript,
                                             const std::vector<std::string>& keys,
                                             const std::string& ruleType, bool learningAllowed,
                                             double confidence, const std::string& replyText,
                                             const gatewayResolveAuthority& a);
  bool singleActionTTSAfterExecution();
  bool allowUnverifiedActions();
  // The handlers' tracker: it publishes later replies when the logger can update entries.
  std::shared_ptr<actionLogResponseTracker> newCommandResponseTracker();
  // A terminal outcome through the gateway, with the tracker holding its reply.
  void appendTerminalCommandOutcomeWithResponse(
      const std::string& transcript, const std::string& source, const naturalCommandRef& op,
      const std::string& outcome, const std::shared_ptr<actionLogResponseTracker>& tracker,
      const std::string& errorCategory);
  void applyNaturalCommandOperation(ActionLogEntry* entry, const naturalCommandRef& op,
                                    bool measureTimeToAction);
  // Always-confirm actions (pipeline_always_confirm.cpp): true when the caller may execute.
  bool waitForAlwaysConfirm(const std::string& actionID, const naturalCommandRef& op);
  void drainConfirmChannel();
  std::mutex confirmationMu;            // serialises setting up confirmations
  base::CancelFunc confirmationCancel;  // mu
  std::chrono::nanoseconds alwaysConfirmTimeout{std::chrono::seconds(10)};
  // === end of response handling ===
  // === Local command execution (pipeline_local_execution*.cpp, pipeline_local_commit.cpp) ===
  friend class PipelineLocalExecutionPeer;
  // Admits, confirms and performs a local result; every outcome goes to state, speech, the
  // action log and the guided-command observer.
  void executeCommandForOperation(const std::string& transcript, const naturalCommandRef& op,
                                  std::vector<gatewayResolveAuthority> authorities,
                                  const ResolveResult& result);
  // True when the action ran without error and the command was current when its reply was
  // arranged. deferTTS leaves the reply to the commit after success.
  bool executeCommandNowWithLocalTTSDeferralForOutcome(
      const std::string& transcript, bool deferTTS, const naturalCommandRef& op,
      std::vector<gatewayResolveAuthority> authorities, const ResolveResult& result);
  // A non-composite result by its action type, under the lease: the receipt's name and input
  // summary, and the error.
  BindingExecution::Result executeLocalResultByType(
      const ResolveResult& result, BindingExecution& execution,
      const std::shared_ptr<ActionExecutionLease>& lease);
  // A reply request stamped for the operation (filler qualification, command ID).
  TTSRequest operationSpeechRequest(const naturalCommandRef& op, TTSRequest request);
  // Under the write side of mu; the oldest row goes first once the history is full.
  void appendActionHistory(const std::string& phrase, const std::string& action,
                           const std::string& source);
  std::vector<gateway::HistoryEntry> actionHistoryCopy();
  static constexpr size_t kActionHistoryLimit = 20;
  std::vector<gateway::HistoryEntry> actionHistory;  // mu

  // After a successful learned-cache command (pipeline_local_commit.cpp): the cache commit,
  // the variant enrichment and the reply left to it.
  void commitAndEnrichSuccessfulLocalNaturalResolution(
      const std::string& transcript, const naturalCommandRef& op, bool deferTTS,
      const std::vector<gatewayResolveAuthority>& authorities, const ResolveResult& result);
  void commitSelectedPrivateCacheEntryForOperation(const naturalCommandRef& op,
                                                   const ResolveResult& result);
  // Waits for the first fresh variant (or the channel's close) and speaks it, else the
  // fallback; dropped when the authority went stale meanwhile.
  void speakDeferredActionTTSForAuthorityWithResponse(
      std::shared_ptr<base::Channel<std::string>> texts, const std::string& fallback,
      bool longerResponses, std::shared_ptr<actionLogResponseTracker> tracker,
      gatewayResolveAuthority authority);
  // === end of local command execution ===
  // === Composite actions (pipeline_composite_actions.cpp, pipeline_composite_responses.cpp,
  // pipeline_multi_action.cpp) ===
  friend class PipelineCompositePeer;
  // A gateway composite (empty own ID) or an action bound to a composite (its ID): checks,
  // confirms, executes and logs the pair, speaks the reply; clears the answer's learned rules
  // whenever they would not describe what ran.
  void handleBoundedCompositeAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                        int64_t latencyMs, const naturalCommandRef& op,
                                        const std::string& ownActionID,
                                        const std::vector<std::string>& actions,
                                        std::optional<int64_t> delayMs, TTSRequest request,
                                        std::vector<gatewayResolveAuthority>& authorities);
  // Joins the two halves of a composite's input summary and of its display name.
  static constexpr const char* kCompositeJoin = " \u2192 ";
  // Marks the authorities composite-scoped and notes the engine state and revision a refusal
  // returns from; none, with the answer's rules cleared, when the command is already stale.
  std::optional<std::pair<EngineState, uint64_t>> startCompositeResponse(
      gateway::AIResponse& r, std::vector<gatewayResolveAuthority>& authorities);
  // Every authority that is not the zero value becomes stale at the next composite
  // cancellation.
  static void scopeCompositeCancellation(std::vector<gatewayResolveAuthority>& authorities);
  // Empties compositeCancelCh, so a signal left by an earlier command cancels nothing.
  void drainCompositeCancellation();
  // The pause between the two actions: ExecutionCanceled() when the stop, a composite-cancel
  // signal or the end of the lease comes first.
  base::Error waitCompositeDelay(std::chrono::milliseconds delay,
                                 const std::shared_ptr<ActionExecutionLease>& lease);
  // True when the composite's own action, or either of its two, always needs confirmation.
  bool compositeRequiresConfirmation(const std::string& compositeID, const std::string& first,
                                     const std::string& second);
  // At most one confirmation, for the first of the three IDs that needs one; true to proceed.
  bool waitForCompositeConfirmation(const std::string& compositeID, const naturalCommandRef& op,
                                    const std::string& first, const std::string& second);
  // Enters "executing" and returns its revision; 0 when the composite must not begin.
  uint64_t beginCompositeExecution(const naturalCommandRef& op,
                                   const std::vector<gatewayResolveAuthority>& authorities);
  // Runs both actions under the lease the authorities carry: (combined input summary, error).
  // A cancellation is ExecutionCanceled().
  std::pair<std::string, base::Error> executeBoundedCompositeWithReceipt(
      const std::vector<std::string>& actions, std::optional<int64_t> delayMs,
      std::vector<gatewayResolveAuthority> authorities);
  // === end of composite actions ===
  // === Sequences in the pipeline (pipeline_sequences.cpp) ===
 public:
  // Cancels the running sequence, if any; whatever was queued behind it is dropped.
  void CancelSequence();
  // Where the sequence runner reads the player's answers to a confirmation step.
  std::shared_ptr<base::Channel<std::string>> SequenceConfirmCh() { return seqConfirmCh; }

 private:
  friend class PipelineSequencePeer;
  // True when the sequence was started or queued.
  bool dispatchSequenceForOperation(const std::string& sequenceID, const naturalCommandRef& op,
                                    const std::vector<gatewayResolveAuthority>& authorities);
  // The run of one started sequence, on a task of its own; it finishes the lease.
  void runSequence(std::shared_ptr<SequenceRunner> runner, SequenceRun run,
                   std::shared_ptr<ActionExecutionLease> lease, EngineState dispatchState,
                   uint64_t dispatchRevision);
  void installSequenceHooks(const std::shared_ptr<ActionExecutionLease>& lease,
                            const naturalCommandRef& op,
                            const std::vector<gatewayResolveAuthority>& authorities);
  // === end of sequences ===
  // === Reply caching (pipeline_reply_cache.cpp) ===
  // Returns at once; the cache is written on a background task under the authority.
  void queueAIResponseTTSCache(const gateway::AIResponse& response, const std::string& transcript,
                               const ttsVariantRequestContext& speech,
                               const gatewayResolveAuthority& authority);
  // True when done or nothing to do; false when the authority went stale or a write failed.
  bool cacheAIResponseTTSForAuthority(const gateway::AIResponse& snapshot,
                                      const std::string& transcript, ttsVariantRequestContext c,
                                      const gatewayResolveAuthority& authority);
  // === end of reply caching ===
  // === Guided commands, quick react, typed game chat (pipeline_guided_command.cpp,
  // pipeline_quick_react.cpp, pipeline_game_chat.cpp) ===
 public:
  // No error when an armed command with these values would succeed now; otherwise the
  // recovery reason as the error text. Arms nothing and sends no event.
  base::Error ValidateGuidedCommand(const std::string& id, const std::string& phrase,
                                    const std::string& actionID);
  // Arms the command and sends "ready"; refusals ("action_mismatch", "unknown_authority",
  // "listener_unavailable") send nothing.
  base::Error ArmGuidedCommand(const std::string& id, const std::string& phrase,
                               const std::string& actionID);
  // Clears the slot; an armed command ends "failed" with the reason.
  void DisarmGuidedCommand(const std::string& reason);
  // A command typed into the game chat; the error text is the message shown to the player.
  base::Result<GameChatAdmission> InjectGameChatCommand(const std::string& message,
                                                        const std::string& profileID,
                                                        const std::string& submissionID);

 private:
  friend class PipelineCommandStagesPeer;
  // Guided commands.
  std::shared_ptr<guidedCommandArming> takeGuidedCommandArming();
  void attachGuidedCommand(const std::string& text, const naturalCommandRef& op,
                           std::shared_ptr<guidedCommandArming> arming);
  // The recovery reason a local result gives the arming; empty when it fulfils it.
  std::string guidedCommandResolutionFailure(const guidedCommandArming& arming,
                                             const ResolveResult& r);
  void emitGuidedCommand(const std::string& stage, const std::string& reason);
  bool endGuidedCommandOnce(const naturalCommandRef& op);
  // Each ends the operation's guided command once; later calls send nothing.
  void failGuidedCommand(const naturalCommandRef& op, const std::string& reason);
  void completeGuidedCommand(const naturalCommandRef& op, bool success);
  // "executing": response handling sends it just before it performs the action.
  void reportGuidedCommandExecuting(const naturalCommandRef& op);
  std::shared_ptr<guidedCommandArming> guidedArming;  // mu

  // Quick react.
  bool tryQuickReactForOperation(const std::string& text, const naturalCommandRef& op);
  // The handoff's answer when one is set (tests), else quick react's own.
  bool quickReactTakes(const naturalCommandHandoffs& h, const std::string& text,
                       const naturalCommandRef& op);
  void runQuickReactCycleForOperation(const std::string& text, const naturalCommandRef& op,
                                      std::vector<gatewayResolveAuthority> authorities,
                                      ResolveResult result);
  bool beginQuickReactCycle(const naturalCommandRef& op);
  bool quickReactCycleOwned(const naturalCommandRef& op);
  bool quickReactSpeechStartedAfterArming(const naturalCommandRef& op);
  bool setQuickReactCycleState(const naturalCommandRef& op, EngineState next);
  void releaseQuickReactCycle(const naturalCommandRef& op);
  void abortQuickReactCycle(const naturalCommandRef& op);
  void cancelQuickReactCycle(const naturalCommandRef& op, const std::string& text,
                             const std::vector<gatewayResolveAuthority>& authorities);
  void emitQuickReactStatus(const std::string& status, const std::string& phrase,
                            const std::string& action);
  std::string quickReactOperationID;  // mu; empty while no cycle runs
  const std::shared_ptr<QuickReactEvaluator> quickReactEval =
      std::make_shared<defaultQuickReactEvaluator>();

  // Typed game chat: runs step only while the authority is still current.
  bool mutateForGameChatAdmission(const std::function<void()>& step,
                                  const gatewayResolveAuthority& a);
  // === end of guided commands, quick react, typed game chat ===
  // === Streaming sessions and clarification questions (pipeline_streaming_*.cpp) ===
 public:
  // Switches streaming responses; every real change cancels all streaming work.
  void SetStreamingResponsesEnabled(bool enabled);
  // The UI's cancel of one request by its ID.
  base::Error CancelStreamingRequest(const std::string& requestID);
  // Pending clarification questions, oldest ordinal first.
  std::vector<StreamingQuestion> PendingStreamingQuestions();
  // The next spoken utterance answers this question.
  base::Error ArmStreamingClarification(const std::string& clarificationID);
  base::Error SubmitStreamingClarification(const std::string& clarificationID,
                                           const std::string& answer);
  base::Error CancelStreamingClarification(const std::string& clarificationID);

 private:
  friend class PipelineStreamingPeer;
  // The coordinator, made on first use under mu; never call it with mu held.
  streamingCoordinatorRef streamingCoordinator();
  // False when the command must not proceed (the live queue is full).
  bool prepareStreamingOperation(const std::string& transcript, const naturalCommandRef& op);
  void startStreamingRequestWatcher(const streamingRequestRef& r, bool releaseState);
  // The resolve slot of a streaming request: (transport context, ordinal | bit 63).
  std::pair<base::Context, uint64_t> beginStreamingResolve(const streamingRequestRef& r);
  streamingRequestRef streamingRequestForSequence(uint64_t sequence);
  bool streamingSequenceStillCurrent(uint64_t sequence);
  void finishStreamingRequest(const streamingRequestRef& r);
  base::Result<gateway::AIResponse> streamNaturalCommand(
      const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
      const naturalCommandRef& op, std::chrono::nanoseconds budget, gateway::ResolveRequest req);
  // Records the lane; false when the request can no longer proceed.
  bool routeStreamingRequest(const streamingRequestRef& r, std::string_view lane);
  // May this command act now; waits while a newer request is still unrouted.
  bool streamingActionAllowed(const naturalCommandRef& op);
  void releaseStreamingStateRevision(EngineState s, uint64_t revision);
  void emitStreamingResult(const streamingRequestRef& r, const std::string& status,
                           const gateway::AIResponse* response);
  void cancelStreamingActions();
  void cancelRemoteStreamingRequest(const std::string& requestID);
  void invalidateStreamingSession();
  void replaceRejectedStreamingTurn(const naturalCommandRef& op, const std::string& commandID);
  struct streamingSystemResolve {
    base::Context ctx = base::Context::Background();
    uint64_t sequence = 0;
    bool started = false;
    gatewayResolveAuthority authority;
  };
  streamingSystemResolve beginStreamingSystemResolve(const std::string& transcript,
                                                     gatewayResolveAuthority authority);
  // Clarification questions (pipeline_streaming_questions.cpp).
  bool holdStreamingClarification(const naturalCommandRef& op, const gateway::AIResponse& r);
  // The command is a streaming request made to answer a clarification question.
  bool answersStreamingClarification(const naturalCommandRef& op);
  void emitStreamingQuestion(const StreamingQuestion& question, const std::string& status);
  bool routeStreamingClarificationAnswer(const std::string& transcript);
  void expireSupersededStreamingQuestions();

  // A command reply of the spoken copy, tied to the streaming request (its ID, its context,
  // priority 1) and the command's filler-qualification lease; returns its text.
  std::string speakStreamingCopy(const naturalCommandRef& op, const std::string& key);

  streamingCoordinatorRef streamingCoord;  // mu; set once
  // Each held question's expiry timer (streamingTimersMu); stopped with the pipeline.
  std::mutex streamingTimersMu;
  std::vector<base::Timer> streamingQuestionTimers;

  // For stages that move the state for a streaming command themselves (composite execution,
  // quick react, always-confirm): under the coordinator lock, then mu, decide sees the current
  // state and returns the state to enter, or none to refuse. A streaming command may only move
  // the state while streaming is on, its request is alive, and it owns no revision or the
  // current one; the request then records the new state and revision. Without a streaming
  // request only decide applies. Returns the new revision, 0 when nothing changed; the
  // transition is emitted after the locks.
  uint64_t transitionStateUnderStreamingRequest(
      const naturalCommandRef& op,
      const std::function<std::optional<EngineState>(EngineState)>& decide);
  // === end of streaming sessions ===
  // === Cloud-wait hand-offs: streaming progress speech (speech/fillers.cpp), the foreground
  // window (resolution/active_window.cpp) ===
 public:
  // The source of the foreground window's title sent with cloud resolves; none sends none.
  void SetWindowDetector(std::shared_ptr<WindowDetector> detector);
  // The hand-offs as installed, for a tool that wraps one and sets them back.
  naturalCommandHandoffs NaturalCommandHandoffs() { return *currentCommandHandoffs(); }

 private:
  // The title of the foreground window now; empty without a detector or a window.
  std::string activeWindowTitle();
  // A streaming command's thinking filler, bound to its request and spoken only while its
  // authority holds; does nothing for other commands.
  std::function<void()> startStreamingProgress(const naturalCommandRef& op);
  std::shared_ptr<WindowDetector> windowDetector;  // mu
  // === end of cloud-wait hand-offs ===
};

}  // namespace ombrel::engine
