// Records that travel between the pipeline's callbacks, loops and state machine.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "engine/engine_state.h"
#include "engine/speech_input.h"
#include "engine/stt_result.h"

namespace ombrel::engine {

// One delivery of the capture, queued to the voice-activity loop. It owns its samples: the
// capture lends them only for the duration of its callback.
struct audioSampleChunk {
  Samples samples;
  base::MonoTime capturedAt;   // first sample: arrival time minus the chunk's duration
  Samples pttPreRoll;          // up to 400 ms of history from just before this chunk
  bool hasPTTPreRoll = false;  // a pre-roll was attached, even if it came out empty
};

// A state change made under the state lock and published after it.
struct pipelineStateTransition {
  EngineState state = EngineState::kIdle;
  EngineState previous = EngineState::kIdle;
  uint64_t revision = 0;
  bool kwsGated = false;       // wake-word gating was on
  bool keepWakeArmed = false;  // the wake-word follow-up window was open
};

// What the voice-activity loop, the capture callback and the speech loop need to know about
// the listening modes, read once per chunk.
struct vadSampleFlags {
  bool micMuted = false;
  bool kwsActive = false;
  bool kwsActivated = false;
  bool testModeActive = false;
  bool testResultConsumed = false;
  bool profilePTTEnabled = false;  // profile push-to-talk mode, or an armed focus-capture context
  bool systemPTTEnabled = false;   // system push-to-talk mode, or an onboarding capture
  bool profilePTTPressed = false;
  bool systemPTTPressed = false;
  bool profilePTTActive = false;  // held, or released less than the release delay ago
  bool systemPTTActive = false;
  bool ttsPlaying = false;
};

// The current profile push-to-talk press, watched for a sample loud enough to count as sound.
struct pttInputAttempt {
  base::MonoTime startedAt;
  uint64_t profileGeneration = 0;
  bool active = false;
  bool hasSignal = false;
};

// A release whose recording must be finished if no further audio ends it first.
struct pttFinalizeEvent {
  std::string source;  // "profile" or "system"
  base::MonoTime releasedAt;
};

// The fencing record a command pins at its start. The state machine reads only the composite
// scope; command resolution adds the account, session, profile and policy fields it compares.
struct gatewayResolveAuthority {
  bool compositeCancellationScoped = false;
  uint64_t compositeCancellationGeneration = 0;
  bool profileScoped = false;
  // The owner identity that background speech work (variant enrichment) is keyed and fenced by.
  std::string accountID{};
  bool accountScoped = false;
  uint64_t sessionRevision = 0;
  bool sessionScoped = false;
  std::string accessToken{};
  bool tokenPinned = false;
  std::string profileID{};
};

// One finished utterance.
struct speechCapture {
  STTResult result;
  std::string inputSource;  // "system_chat", "system_wake", "system_ptt", "profile" or empty
  std::string systemOwnerID;
  gatewayResolveAuthority authority;
  uint64_t testGeneration = 0;
  std::string testSessionToken;
  uint64_t speechStartGeneration = 0;
  uint64_t processingStateRevision = 0;
  base::MonoTime completedAt;
};

enum class speechEventType : int { kSpeechStarted = 0, kSpeechEnded = 1 };

struct speechEvent {
  speechEventType kind = speechEventType::kSpeechStarted;
  speechCapture capture;  // empty for a start
};

}  // namespace ombrel::engine
