// Records that travel between the pipeline's callbacks, loops and state machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/time/clock.h"
#include "engine/records/engine_state.h"
#include "engine/interfaces/speech_input.h"
#include "engine/records/stt_result.h"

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

class actionExecutionLease;
struct ResolveActivityHandle;
struct naturalCommandOperation;

// The fencing record a command pins at its start: everything its outcome depends on. A value,
// copied freely; only its owner sets the flags and references after capture.
struct gatewayResolveAuthority {
  std::string accountID;         // the account-ID provider's answer, trimmed
  std::string sessionRevision;   // the session-revision provider's answer, trimmed
  std::string profileID;
  std::string bindingSetID;
  std::string profileName;
  std::string gameID;
  std::string contentIdentity;   // empty without game content
  bool contentUnavailable = false;
  std::string gameName;
  std::string accessToken;       // meaningful only with tokenPinned
  uint64_t profileGeneration = 0;
  uint64_t bindingGeneration = 0;
  uint64_t confirmationPolicyGeneration = 0;
  uint64_t executionPolicyGeneration = 0;
  uint64_t profileConfigurationGeneration = 0;
  uint64_t compositeCancellationGeneration = 0;
  bool compositeCancellationScoped = false;  // stale once that generation moves
  bool profileConfigurationTransitionActive = false;
  uint64_t policyGeneration = 0;
  std::string inputContextID;
  std::string inputPolicyID;
  std::string outputPolicyID;
  bool accountScoped = false;   // an account-ID provider was installed
  bool sessionScoped = false;   // a session-revision provider was installed
  bool profileScoped = false;   // also pins the profile, binding set and profile counters
  bool tokenPinned = false;     // accessToken is the token of this command's requests
  bool localControl = false;    // captured for a local action under the execution lease
  std::shared_ptr<ResolveActivityHandle> resolveActivity;
  std::shared_ptr<actionExecutionLease> execution;
  std::shared_ptr<naturalCommandOperation> streamingOperation;
};

// True for an authority nobody captured: it pins nothing, so no cancellation can make it stale.
inline bool zeroGatewayResolveAuthority(const gatewayResolveAuthority& a) {
  return a.accountID.empty() && a.sessionRevision.empty() && a.profileID.empty() &&
         a.bindingSetID.empty() && a.gameID.empty() && !a.accountScoped && !a.sessionScoped &&
         !a.profileScoped && !a.tokenPinned && !a.localControl && !a.execution &&
         !a.resolveActivity && a.policyGeneration == 0 && a.profileGeneration == 0;
}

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
