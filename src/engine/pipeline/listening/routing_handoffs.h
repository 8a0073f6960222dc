// Where the speech-event controller hands a routed utterance to the subsystems around the
// listening front end: command resolution, the system assistant, speech output and the
// response handling. Each slot may be left empty; the controller then takes the fixed fallback
// noted beside it, so the front end runs on its own before those subsystems are wired.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

// What the system assistant knows of its pending yes/no action.
struct pendingSystemActionStatus {
  bool pending = false;  // an action awaits yes/no and has not expired
  bool expired = false;  // one just expired
  std::string prompt;    // the question to repeat while pending
};

struct speechRoutingHandoffs {
  // --- Command resolution ---
  // Resolves a spoken natural command under the capture's authority, start time, speech
  // generation and processing revision. Fallback: the state returns to "listening".
  std::function<void(const std::string& text, const speechCapture& capture)>
      resolveNaturalSpokenTranscript;
  // Submits text to a waiting streaming clarification question. Fallback: none waits.
  std::function<bool(const std::string& text)> routeStreamingClarificationAnswer;
  // Whether work pinned under authority may still act. Fallback: the composite-cancellation
  // fence of the authority, and a running pipeline.
  std::function<bool(const gatewayResolveAuthority& authority)> gatewayResolveAuthorityUnchanged;
  // A snapshot of the current authority. Fallback: a composite-scoped one.
  std::function<gatewayResolveAuthority(bool pinToken)> captureGatewayResolveAuthorityWithToken;

  // --- Speech output --- (fallback: nothing is spoken)
  std::function<void(const std::string& copyKey)> speakCurrentConfirmationCopy;
  std::function<void(const std::string& text)> speakSystemConfirmationPrompt;
  std::function<void(const std::string& copyKey)> speakSystemErrorCopy;

  // --- System assistant ---
  // Fallback: nothing pending.
  std::function<pendingSystemActionStatus()> hasPendingSystemAction;
  // Whether a system action is stored at all (expired or not). Fallback: none.
  std::function<bool()> pendingSystemActionPresent;
  // Answers the pending system action. Fallback: nothing pending (false).
  std::function<bool(const std::string& text)> handlePendingSystemConfirmationText;
  // ("confirm" or "cancel", true) for a recognised yes/no answer. Fallback: never recognised.
  std::function<std::pair<std::string, bool>(const std::string& text)> systemConfirmationDecision;
  // The system-chat sink's current owner, trimmed. Fallback: empty (no sink).
  std::function<std::string()> currentSystemChatSinkOwnerID;
  // Fallback: true (no sink).
  std::function<bool(const std::string& owner)> systemChatOwnerStillCurrent;
  // Fallback: the text trimmed.
  std::function<std::string(const std::string& text)> stripSystemScopePrefix;
  // Appends the user's turn to owner's chat (the current owner when owner is empty).
  // Fallback: nothing is recorded.
  std::function<void(const std::string& text, const std::string& channel,
                     const std::string& owner)>
      beginSystemChatTurn;
  // Resolves a system request on its own task. Fallback: the state returns to "listening".
  std::function<void(const std::string& text, const std::string& source,
                     uint64_t processingRevision,
                     const std::optional<gatewayResolveAuthority>& pinned)>
      startSystemTranscriptResolve;
  // Resolves text without executing it and reports the test result. Fallback: nothing.
  std::function<void(const std::string& text, const std::string& profileID, uint64_t generation,
                     const std::string& sessionToken)>
      handleTestCommand;

};

}  // namespace ombrel::engine
