// The listening front end, a stage of the pipeline: capture and the visualiser, the wake word,
// the voice-activity loop and its recordings, push-to-talk and focus capture, the speech-event
// controller that routes each utterance, the system-chat, onboarding and test-mode capture
// windows. It owns their state; the rest of the pipeline reaches it through the operations
// below (those named ...Locked expect the caller to hold the pipeline's state lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/app_services.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/vision.h"
#include "engine/records/engine_state.h"
#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/stage_link.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/listening/core_listening.h"
#include "engine/pipeline/listening/resolution_listening.h"
#include "engine/pipeline/listening/routing_handoffs.h"
#include "engine/pipeline/listening/sample_ring.h"
#include "engine/pipeline/listening/speech_listening.h"
#include "engine/pipeline/listening/streaming_listening.h"
#include "engine/pipeline/listening/system_listening.h"
#include "engine/pipeline/listening/transcript_ready.h"
#include "engine/pipeline/listening/vad_loop_runtime.h"
#include "engine/pipeline/resolution/listening_resolution.h"
#include "engine/pipeline/response/listening_response.h"
#include "engine/pipeline/speech/listening_speech.h"
#include "engine/pipeline/system/listening_system.h"

namespace ombrel::engine {

class CoreStage;

class ListeningStage : public TranscriptReadyTime,
                       public CoreListening,
                       public ResolutionListening,
                       public StreamingListening,
                       public SpeechListening,
                       public SystemListening {
 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of the stages it hands commands and answers to, it holds only what it asks of each.
  // Of the shared context it uses the runtime and reads the profile configuration.
  ListeningStage(PipelineRuntime& ctx, const ProfileState& profile, PipelineLocks& locks,
                 EngineRun& run, SpeechInputComponents& speechInput, CoreStage& core);
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(resolution_, response_, speech_, system_), stages...);
  }
  ListeningStage(const ListeningStage&) = delete;
  ListeningStage& operator=(const ListeningStage&) = delete;

  // The pipeline's own operations on capture, push-to-talk, focus capture and routing.
  void SetCaptureDeviceID(const std::string& deviceID);
  std::string CaptureDeviceID() override;
  base::Error SetCaptureProvider(std::shared_ptr<AudioCapture> capture);
  base::Error SetCaptureProviderForDevice(std::shared_ptr<AudioCapture> capture,
                                          const std::string& deviceID);
  base::Error SwapSTT(std::shared_ptr<STTEngine> replacement);
  base::Error SetWakeWords(const std::string& systemWakeWord, const std::string& profileWakeWord);
  void SetKWSActive(bool active);
  void SetVisualizerActive(bool active);
  void SetVADSensitivity(int64_t sensitivity);
  void SetPerformanceMode(bool on);
  void SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs) override;
  base::Error PrepareOnboardingCapture();
  base::Error BeginOnboardingCapture();
  void StopOnboardingCapture();
  void CancelOnboardingCapture();
  void SetSniperHandler(std::shared_ptr<SniperHandler> handler);
  std::shared_ptr<SniperHandler> GetSniperHandler() override;
  void SetSniperModes(bool enabled, bool useDoublePress);
  void TriggerSniperPress();
  void TriggerSniperRelease();
  void SetPTTModes(bool profileEnabled, bool systemEnabled);
  void SetPTTReleaseDelays(std::chrono::nanoseconds profile, std::chrono::nanoseconds system);
  void SetPTTToneConfig(bool enabled, std::function<void()> play);
  void SetSpeechHandOffObserver(std::function<void(const speechEvent&)> observer);

  // Start and stop (loops.cpp, capture.cpp, visualizer.cpp).
  void installAudioCallback(const std::shared_ptr<AudioCapture>& target) override;
  // The push-to-talk keys' callbacks.
  void onPTTPress(const std::string& source);
  void onPTTRelease(const std::string& source);
  // The voice-activity loop and the speech-event controller, each on a task of its own.
  void runVADLoop() override;
  void runController() override;
  void stopVisualizer() override;

  // The wake word (wake_words.cpp).
  bool kwsGatedLocked() const override;
  std::pair<std::string, std::string> wakeWordsLocked() const override;  // (system, profile)
  // A heard wake word's follow-up window is still open.
  bool wakeWordFollowUpOpenLocked() const override;
  // The next command needs the wake word again.
  void rearmWakeWord() override;

  // The capture windows the other stages open and close (capture_windows.cpp).
  bool systemChatWindowBusyLocked() const override;  // open or recording
  void openSystemChatWindowLocked(base::MonoTime deadline, const gatewayResolveAuthority& authority,
                                  const std::string& ownerID) override;
  void clearSystemChatWindowLocked() override;
  // Only this window, while nothing was recorded in it.
  bool systemChatWindowExpiresLocked(base::MonoTime deadline) const override;
  // Closes the window; a recording in progress is kept to be dropped when it ends. Returns
  // whether one was.
  bool cancelSystemChatWindowLocked() override;
  // The window's (discarded, authority) when the utterance is the open window's own; the window
  // is then cleared.
  std::optional<std::pair<bool, gatewayResolveAuthority>> claimSystemChatWindowLocked(
      const std::string& ownerID) override;
  bool testModeActiveLocked() const override;
  // The state to go to, or none when the mode was already off.
  std::optional<EngineState> switchTestModeLocked(bool active, const std::string& profileID,
                                                  const std::string& sessionToken) override;
  bool testSessionCurrentLocked(uint64_t generation) const override;
  // Returns whether the microphone was muted before.
  bool toggleMicMutedLocked() override;
  void setTTSPlayingLocked(bool playing) override;
  void resetProfilePTTInputLocked() override;
  uint64_t quickReactSpeechGenerationLocked() const override;
  base::WallTime transcriptReadyAtLocked() const override;
  bool performanceModeLocked() const override { return performanceMode; }
  const std::string& partialTextLocked() const override { return partialText; }
  const std::string& finalTextLocked() const override { return finalText; }

  // Read by the other stages.
  vadSampleFlags currentVADSampleFlags() override;
  EngineState currentPipelineState() override;
  std::shared_ptr<const speechRoutingHandoffs> currentRouting() override;
  bool authorityUnchanged(const gatewayResolveAuthority& authority) override;
  std::string normalizeTranscriptForRoutingMode(std::string_view text, bool lowerCase) override;
  std::pair<std::string, bool> confirmationDecision(const std::string& text) override;
  bool routeTextToConfirmation(const std::string& text, bool systemInput) override;

 private:
  // Capture (capture.cpp).
  void onAudioSamples(SampleSpan samples, double level);
  void setCaptureDelivery(CaptureDelivery delivery);
  base::Error swapCapture(std::shared_ptr<AudioCapture> next, std::string deviceID);
  base::Error rollbackCaptureSwap(base::Error cause, const std::shared_ptr<AudioCapture>& next,
                                  const std::shared_ptr<AudioCapture>& previous,
                                  const std::string& previousDeviceID);

  // Voice-activity flags and push-to-talk input (vad_flags.cpp).
  void observeProfilePTTInput(SampleSpan samples);

  // Visualiser (visualizer.cpp).
  void appendVisualizerSamples(SampleSpan samples);
  void runVisualizerFeeder(uint64_t generation, base::Context ctx,
                           std::shared_ptr<base::Ticker> ticker);


  // Voice-activity loop (vad_loop.cpp).
  // The chunk stays the caller's unless a step keeps it (moved from then).
  void runVADSampleChunk(vadLoopRuntime& rt, audioSampleChunk& chunk);
  bool processWakeWordSamples(SampleSpan samples, const vadSampleFlags& flags);
  void cancelSpeechOnWakeWord();
  bool shouldRunVADForSamples(bool recording, const vadSampleFlags& flags);
  bool shouldGateVADSamples(bool recording, SampleSpan samples, preRollBuffer& preRoll,
                            const vadSampleFlags& flags);
  void handleVADSpeechState(bool speech, vadLoopRuntime& rt, audioSampleChunk& chunk,
                            const vadSampleFlags& flags);
  void resetVADWakeWordStateFor(vadLoopRuntime& rt);

  // Recordings (recording*.cpp).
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

  // Push-to-talk (ptt*.cpp).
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
  // Controller (controller.cpp).
  std::optional<speechEvent> dequeueSpeechEvent();
  void handlePipelineSpeechStart();
  void handlePipelineSpeechEnd(speechCapture capture);
  void emitTranscriptNormalizationTelemetry(const std::string& raw, const std::string& normalized);
  bool armWakeWordFollowUpWindow();
  void waitAndExpireWakeWordFollowUp(base::MonoTime until);
  bool routeSpeechEndToPendingSTT(const speechCapture& capture);
  // Confirmations and test mode (controller_confirm.cpp).
  bool routeSequenceConfirmation(const std::string& text);
  bool routeTestCommand(const std::string& text, uint64_t generation);
  // Onboarding capture (onboarding.cpp).
  bool onboardingCaptureActive();
  bool routeOnboardingCapture(const std::string& text, float confidence);
  // Focus capture (sniper.cpp).
  bool captureSniperContextIfArmed(std::string_view transcript);
  void clearSniperContextForRelease(base::MonoTime releasedAt);
  static std::string sniperCaptureMode(const std::shared_ptr<SniperHandler>& handler);
  void clearSniperContextLocked();

  // The voice-activity loop's steps (loops.cpp).
  void handleVADSampleChunk(audioSampleChunk chunk);
  // Chunk sample buffers the loop is done with, handed back to the capture callback (capture.cpp).
  Samples takeSampleBuffer();
  void recycleSampleBuffer(Samples buffer);
  void handleForcedPTTFinalize(const pttFinalizeEvent& event);
  void resetVADWakeWordState();
  void drainSpeechEvents();

  PipelineRuntime& ctx_;
  const ProfileState& profile_;
  PipelineLocks& locks_;
  EngineRun& run_;
  SpeechInputComponents& speechInput_;
  // The stages this one calls.
  CoreStage& core_;
  StageLink<ListeningResolution> resolution_;
  StageLink<ListeningResponse> response_;
  StageLink<ListeningSpeech> speech_;
  StageLink<ListeningSystem> system_;

  // The detector's sensitivity as set, before performance mode lowers it (mu).
  int64_t vadSensitivityBase = 0;
  bool performanceMode = false;  // mu

  // The recogniser's text of the current utterance, as GetState reports it (mu).
  std::string partialText;
  std::string finalText;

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

  // The voice-activity loop's and the controller's wake-ups and queues. Each loop's inputs
  // share its waker.
  std::shared_ptr<LoopWaker> vadWaker = std::make_shared<LoopWaker>();
  std::shared_ptr<LoopWaker> controllerWaker = std::make_shared<LoopWaker>();
  LoopQueue<audioSampleChunk> samplesCh{256, vadWaker};
  std::atomic<bool> samplesDropping{false};  // the last chunk found samplesCh full
  LoopQueue<Signal> kwsActivatedCh{1, vadWaker};  // wake-word re-arm
  LoopQueue<pttFinalizeEvent> pttFinalizeCh{4, vadWaker};
  LoopQueue<Signal> speechEventCh{1, controllerWaker};
  LoopQueue<std::string> kwsDetectedCh{1, controllerWaker};

  // Listening front end.
  std::mutex speechEventMu;
  std::vector<speechEvent> speechEventQueue;  // speechEventMu
  preRollBuffer captureHistory{kCaptureHistorySamples};
  // A block-sized allocation on the audio thread for every chunk makes the allocator sweep its
  // arena's small free chunks each time: the loop hands finished buffers back instead.
  std::mutex sampleBufferMu;
  std::vector<Samples> sampleBuffers;  // sampleBufferMu
  // The delivery hint last given to the capture (capture.cpp).
  std::mutex captureDeliveryMu;
  std::weak_ptr<AudioCapture> captureDeliveryTarget;  // captureDeliveryMu
  CaptureDelivery captureDelivery = CaptureDelivery::kPrompt;  // captureDeliveryMu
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
  EngineState testPrevState = EngineState::kIdle;  // restored when the mode goes off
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

  vadLoopRuntime vadRuntime;                                      // the voice-activity loop's task only
  base::WallTime transcriptReadyAt;                               // mu
  std::function<void(const speechEvent&)> speechHandOffObserver;  // set before Start

  // Where routed utterances go.
  std::atomic<std::shared_ptr<const speechRoutingHandoffs>> routingHandoffs{
      std::make_shared<const speechRoutingHandoffs>()};

  // The tests' one way in.
  friend class ListeningStageTestPeer;
};

}  // namespace ombrel::engine
