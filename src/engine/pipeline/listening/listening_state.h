// The listening front end's record: capture, the visualiser, the wake word, the queues of the
// voice-activity loop and the controller, the speech-event queue, system-chat, onboarding and
// test-mode capture, push-to-talk and focus capture, and speech routing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/listening/routing_handoffs.h"
#include "engine/pipeline/listening/sample_ring.h"
#include "engine/pipeline/listening/vad_loop_runtime.h"
#include "engine/interfaces/vision.h"

namespace ombrel::engine {

struct ListeningState {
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
  LoopQueue<Signal> kwsActivatedCh{1, vadWaker};  // wake-word re-arm
  LoopQueue<pttFinalizeEvent> pttFinalizeCh{4, vadWaker};
  LoopQueue<Signal> speechEventCh{1, controllerWaker};
  LoopQueue<std::string> kwsDetectedCh{1, controllerWaker};

  // Listening front end.
  std::mutex speechEventMu;
  std::vector<speechEvent> speechEventQueue;  // speechEventMu
  preRollBuffer captureHistory{kCaptureHistorySamples};
  // The delivery hint last given to the capture (capture.cpp).
  std::mutex captureDeliveryMu;
  std::weak_ptr<AudioCapture> captureDeliveryTarget;  // captureDeliveryMu
  bool captureDeliveryIdle = false;                   // captureDeliveryMu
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
};

}  // namespace ombrel::engine
