// The voice engine: one object per engine start that holds every speech-input, resolution,
// actuation and speech-output component, the engine state, the profile configuration applied
// to it, and the queues and locks of its loops. The voice engine service builds it with
// NewPipeline, configures it through setters, starts it once, stops it once and discards it.
//
// This header is the table of contents: the public operations, the stages and the lock order.
// Each stage (core, listening, resolution, streaming, response, speech, system) is an object of
// its own (`<stage>_stage.h` in its folder) that owns its state; the pipeline holds them, the
// shared context (core/context.h) and the parts some of them share (core/engine_parts.h), and is
// the only place that wires them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/concurrency/channel.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/engine_state.h"
#include "engine/execution/execution_lease.h"
#include "engine/records/game_chat.h"
#include "engine/gateway/client.h"
#include "engine/gateway/learned_rule_store.h"
#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/profile_state.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/core/switch_handlers.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/listening/routing_handoffs.h"
#include "engine/pipeline/listening/sample_ring.h"
#include "engine/pipeline/listening/vad_loop_runtime.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/streaming/streaming_request.h"
#include "engine/pipeline/streaming/streaming_stage.h"
#include "engine/pipeline/resolution/test_command.h"
#include "engine/pipeline/response/action_log_response_tracker.h"
#include "engine/pipeline/response/binding_execution.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/speech/speech_coordinator.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "engine/interfaces/speech_output_writer.h"
#include "engine/pipeline/speech/speech_stage.h"
#include "engine/pipeline/speech/speech_variant_enrichment.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/records/profile_configuration.h"
#include "engine/records/quickreact.h"
#include "engine/records/resolve_activity.h"
#include "engine/records/resolve_result.h"
#include "engine/interfaces/resolver.h"
#include "engine/records/sequence_records.h"
#include "engine/interfaces/speech_handles.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "engine/records/system_chat.h"
#include "engine/records/tts_request.h"
#include "engine/interfaces/vision.h"

namespace ombrel::engine {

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

// Lock order: profileTransitionMu before mu; captureSwapMu before mu; lifecycleMutationMu
// (read side, held across a state change) before mu; the read side of mu before pttMu. Command
// resolution: lifecycleMutationMu (read), the account gate, profileTransitionMu (read),
// resolvePolicyPublicationMu, mu; gatewayResolveMu before mu and resolveActivityMu; the
// streaming coordinator's lock before mu and before the execution owner's lock. vizMu,
// speechEventMu and each sample ring's lock are leaves, never held while mu is taken. Events,
// callbacks of other components and invalidation of work in flight run with no pipeline lock
// held. No field changes its lock by living in a stage or the context.
class Pipeline {
  struct PrivateTag {};

 public:
  Pipeline(PrivateTag, base::Clock& clock);
  // Stops the pipeline if its owner did not, and joins every task it started.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // === Configuration ===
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

  // === Start and stop ===
  base::Error Start();
  // activation runs after every component started and before the audio callback is installed.
  base::Error StartWithRuntimeActivation(std::function<void()> activation);
  // Always succeeds.
  base::Error Stop();
  // True once a stop began, whoever asked for it (the pipeline stops itself when a speech
  // component fails while running); a stopped pipeline never runs again.
  bool IsStopped() const { return run_.stopped.load() != 0; }

  // === State ===
  VoiceEngineState GetState();
  // "idle" to "listening" without speech.
  void ResumeListeningSilently();

  // === Capture and recogniser ===
  void SetCaptureDeviceID(const std::string& deviceID);
  std::string CaptureDeviceID();
  base::Error SetCaptureProvider(std::shared_ptr<AudioCapture> capture);
  base::Error SetCaptureProviderForDevice(std::shared_ptr<AudioCapture> capture,
                                          const std::string& deviceID);
  base::Error SwapSTT(std::shared_ptr<STTEngine> replacement);

  // === Profile configuration ===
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

  // === Speech routing, system-chat and onboarding capture, focus capture ===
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

  // === Listening: push-to-talk ===
  // Each takes the write side of mu.
  void SetPTTModes(bool profileEnabled, bool systemEnabled);
  // A negative delay is stored as 0.
  void SetPTTReleaseDelays(std::chrono::nanoseconds profile, std::chrono::nanoseconds system);
  // play runs as its own task at each press while enabled.
  void SetPTTToneConfig(bool enabled, std::function<void()> play);
  // Developer hook: told of every speech event as the voice-activity loop hands it to the
  // controller, on the loop's task with no lock held. Set before Start.
  void SetSpeechHandOffObserver(std::function<void(const speechEvent&)> observer);

  // === Command resolution ===
  // Who is signed in, and the session revision; each invalidates every command in flight.
  void SetAccountIDProvider(std::function<std::string()> provider);
  void SetSessionRevisionProvider(std::function<std::string()> provider);
  // The signed-in account changed: every command in flight is abandoned (streaming, pending
  // resolves, focus capture, queued speech, quick react, an open confirmation).
  void InvalidateNaturalCommandAuthority() { core_.invalidateNaturalCommandAuthority(); }
  // (session revision, session-scoped, inner) -> ran: runs inner at most once, only while the
  // sign-in state cannot change and the revision is the current one.
  using AuthorityMutationGate = ResolutionStage::AuthorityMutationGate;
  void SetAuthorityMutationGate(AuthorityMutationGate gate);
  // What the local resolvers answer for a phrase, acting on nothing (the command dry run).
  ResolveResult ResolveLocalCommand(const std::string& text, const std::string& profileID,
                                    const std::string& bindingSetID) {
    return resolution_.resolveLocalCommand(text, profileID, bindingSetID);
  }
  // False, changing nothing, for a snapshot that is not valid.
  bool SetResolvePolicySnapshot(const gateway::ResolvePolicySnapshot& snapshot);
  void ClearResolvePolicy();
  gateway::ResolvePolicySnapshot CurrentResolvePolicySnapshot();
  // Runs op under the policy publication lock while the given input IDs are the current ones.
  bool WithCurrentInputAuthority(const std::string& inputContextID,
                                 const std::string& inputPolicyID, const std::function<void()>& op);
  gateway::ResolvePolicyRequest CurrentResolveContentContext();
  // Fences the storage of speech variants: (output policy ID, producer policy ID, op) -> ran.
  using OutputVariantGuard = ResolutionStage::OutputVariantGuard;
  // The output context ID of a variants request that still describes the pipeline, and its
  // guard; ("", none) otherwise.
  std::pair<std::string, OutputVariantGuard> CaptureOutputVariantAuthority(
      const std::string& profileID, const gateway::TTSVariantsRequest& request);
  // Set before Start (tests and tools swap in their own).
  void SetNaturalCommandHandoffs(naturalCommandHandoffs handoffs);

  // === Guided commands and typed game chat ===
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

  // === Streaming sessions and clarification questions ===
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

  // === Sequences ===
  // Cancels the running sequence, if any; whatever was queued behind it is dropped.
  void CancelSequence();
  // Where the sequence runner reads the player's answers to a confirmation step.
  std::shared_ptr<base::Channel<std::string>> SequenceConfirmCh() {
    return response_.SequenceConfirmCh();
  }

  // === Speech output ===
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
  // A line typed into the system chat; the error text is shown to the user.
  base::Error InjectSystemTextCommand(const std::string& text);
  // Thinking fillers: phrases failing the waiting-phrase rules are dropped.
  void SetThinkingFillers(const std::string& gameID, const std::string& personalityID,
                          const std::vector<std::string>& phrases);
  // Zero or less means the default of 2 s.
  void SetThinkingFillerDelay(std::chrono::nanoseconds delay);
  // A filler for the focus capture; the returned function stops it.
  std::function<void()> StartThinkingFiller();
  void SetFillerQualification(std::shared_ptr<FillerQualification> harness);

  // === Test-command mode ===
  // On: the next phrase heard is resolved without executing it and reported once as
  // "ombrel:test-command-result"; off restores the state from before the first switch-on.
  void SetTestMode(bool active, const std::string& profileID, const std::string& sessionToken);

  // --- Cloud-wait hand-offs ---
  // The source of the foreground window's title sent with cloud resolves; none sends none.
  void SetWindowDetector(std::shared_ptr<WindowDetector> detector);
  // The hand-offs as installed, for a tool that wraps one and sets them back.
  naturalCommandHandoffs NaturalCommandHandoffs() {
    return *resolution_.currentCommandHandoffs();
  }

 private:
  // The tests' one way in: it hands a test peer the parts and the stages, whose own state each
  // stage opens only to its own seam.
  friend class PipelineTestAccess;
  friend std::unique_ptr<Pipeline> NewPipeline(
      std::shared_ptr<AudioCapture>, std::shared_ptr<VADEngine>, std::shared_ptr<STTEngine>,
      std::shared_ptr<KeywordSpotter>, std::shared_ptr<PTTProvider>, std::shared_ptr<PTTProvider>,
      std::shared_ptr<Resolver>, std::shared_ptr<InputInjector>, std::shared_ptr<VJoyController>,
      std::shared_ptr<CachedTTSPlayer>, std::shared_ptr<ActionLogger>, EmitEventFunc,
      std::function<void()>, std::function<void()>, base::Clock&);

  // The open transition's token is still the current one (the token's fields are the owner's).
  bool transitionTokenValidLocked(const ProfileConfigurationTransition& t) const;

  // The shared context, the parts some stages share (core/engine_parts.h) and the stages, which
  // the owner alone wires, in two steps: each stage is built with, by reference, the context,
  // the parts it uses and the core (built first, held whole); once every stage is built, the
  // constructor binds each stage's links to the faces of the others it calls (wire). No stage is
  // converted to a face before it exists, and none calls another while it is being built. The
  // context and the parts are declared first, so they outlive every stage; the run goes before
  // the components, as its tasks may hold them.
  PipelineContext ctx_;
  PipelineLocks locks_;
  SpeechInputComponents speechInput_;
  CommandComponents components_;
  EngineRun run_;
  CoreStage core_{ctx_, locks_, run_, speechInput_, components_};
  ListeningStage listening_{ctx_, ctx_, locks_, run_, speechInput_, core_};
  ResolutionStage resolution_{ctx_, ctx_, locks_, run_, components_, core_};
  StreamingStage streaming_{ctx_, locks_, run_, core_};
  ResponseStage response_{ctx_, ctx_, locks_, run_, components_, core_};
  SpeechStage speech_{ctx_, ctx_, locks_, run_, components_, core_};
  SystemStage system_{ctx_, ctx_, locks_, run_, components_, core_};
  // The second step: every stage exists.
  void wire();
};

}  // namespace ombrel::engine
