// The capture windows other stages open and close: the system chat's, test mode's, and the
// few listening flags they read or set.
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {

bool ListeningStage::systemChatWindowBusyLocked() const {
  return systemChatCapture || systemChatRecording;
}

void ListeningStage::openSystemChatWindowLocked(base::MonoTime deadline,
                                                const gatewayResolveAuthority& authority,
                                                const std::string& ownerID) {
  systemChatCapture = true;
  systemChatDeadline = deadline;
  systemChatRecording = false;
  systemChatCaptureDiscard = false;
  systemChatCaptureAuthority = authority;
  systemChatCaptureOwnerID = ownerID;
  // Counts as a heard system wake word: neither gating holds the audio back.
  kwsActivated = true;
  kwsLastKeyword = "system";
  wakeWordFollowUpUntil = base::MonoTime{};
}

void ListeningStage::clearSystemChatWindowLocked() {
  systemChatCapture = false;
  systemChatDeadline = base::MonoTime{};
  systemChatRecording = false;
  systemChatCaptureDiscard = false;
  systemChatCaptureAuthority = gatewayResolveAuthority{};
  systemChatCaptureOwnerID.clear();
  kwsActivated = false;
  kwsLastKeyword.clear();
}

bool ListeningStage::systemChatWindowExpiresLocked(base::MonoTime deadline) const {
  return systemChatCapture && systemChatDeadline == deadline && !systemChatRecording;
}

bool ListeningStage::cancelSystemChatWindowLocked() {
  const bool recording = systemChatRecording;
  systemChatCapture = false;
  systemChatDeadline = base::MonoTime{};
  if (recording) {
    // The rest stays so that the utterance is recognised and dropped when it ends.
    systemChatCaptureDiscard = true;
    kwsActivated = false;
    kwsLastKeyword.clear();
  } else {
    clearSystemChatWindowLocked();
  }
  return recording;
}

std::optional<std::pair<bool, gatewayResolveAuthority>>
ListeningStage::claimSystemChatWindowLocked(const std::string& ownerID) {
  if (ownerID != systemChatCaptureOwnerID ||
      !(systemChatCapture || systemChatRecording || systemChatCaptureDiscard)) {
    return std::nullopt;
  }
  std::pair<bool, gatewayResolveAuthority> claim{systemChatCaptureDiscard,
                                                 systemChatCaptureAuthority};
  clearSystemChatWindowLocked();
  return claim;
}

bool ListeningStage::testModeActiveLocked() const { return testModeActive; }

std::optional<EngineState> ListeningStage::switchTestModeLocked(bool active,
                                                                const std::string& profileID,
                                                                const std::string& sessionToken) {
  if (active) {
    // A repeated switch-on starts a new session and keeps the state remembered first.
    if (!testModeActive) testPrevState = run_.state;
    ++testGeneration;
    testResultConsumed = false;
    testModeActive = true;
    testModeProfileID = profileID;
    testSessionToken = sessionToken;
    kwsActivated = true;
    kwsLastKeyword.clear();
    return EngineState::kListening;
  }
  if (!testModeActive) return std::nullopt;
  ++testGeneration;
  testResultConsumed = false;
  testModeActive = false;
  testModeProfileID.clear();
  testSessionToken.clear();
  kwsActivated = false;
  kwsLastKeyword.clear();
  return testPrevState;
}

bool ListeningStage::testSessionCurrentLocked(uint64_t generation) const {
  return testModeActive && testResultConsumed && testGeneration == generation;
}

bool ListeningStage::toggleMicMutedLocked() {
  const bool was = micMuted;
  micMuted = !micMuted;
  return was;
}

void ListeningStage::setTTSPlayingLocked(bool playing) { ttsPlaying = playing; }

void ListeningStage::resetProfilePTTInputLocked() { profilePTTInput = pttInputAttempt{}; }

uint64_t ListeningStage::quickReactSpeechGenerationLocked() const {
  return quickReactSpeechGeneration;
}

base::WallTime ListeningStage::transcriptReadyAtLocked() const { return transcriptReadyAt; }

}  // namespace ombrel::engine
