#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {

std::pair<std::string, bool> ListeningStage::confirmationDecision(const std::string& text) {
  auto routing = currentRouting();
  if (!routing->systemConfirmationDecision) return {std::string(), false};
  return routing->systemConfirmationDecision(text);
}

bool ListeningStage::routeTextToConfirmation(const std::string& text, bool systemInput) {
  if (currentPipelineState() != EngineState::kConfirming) return false;
  auto routing = currentRouting();
  const pendingSystemActionStatus pending =
      routing->hasPendingSystemAction ? routing->hasPendingSystemAction()
                                      : pendingSystemActionStatus{};
  if (pending.expired) {
    if (routing->speakSystemErrorCopy) routing->speakSystemErrorCopy("pending_system_action_expired");
    core_.setState(EngineState::kListening);
    return true;
  }
  if (pending.pending) {
    if (systemInput) {
      return routing->handlePendingSystemConfirmationText &&
             routing->handlePendingSystemConfirmationText(text);
    }
    // Profile speech does not answer the assistant's question; it hears the question again.
    if (routing->speakSystemConfirmationPrompt) routing->speakSystemConfirmationPrompt(pending.prompt);
    return true;
  }
  // An always-confirm action waits; only profile speech answers it.
  if (systemInput) return false;
  const auto [decision, recognised] = confirmationDecision(text);
  if (!recognised) {
    if (routing->speakCurrentConfirmationCopy) {
      routing->speakCurrentConfirmationCopy("please_say_yes_or_no");
    }
    return true;
  }
  // The prompt stops: with streaming on it ends with its confirmation, since stopping all
  // speech there would also drop the reply this answer is about to release.
  if (!speech_->streamingEnabled()) speech_->CancelSpeech();
  std::shared_ptr<LoopQueue<bool>> replies;
  {
    std::shared_lock lk(locks_.mu);
    replies = response_->confirmationRepliesLocked();
  }
  // A reply still unread in the slot wins; this one is lost.
  if (replies) {
    replies->TrySend(decision == "confirm");
  } else {
    response_->sendSharedConfirmation(decision == "confirm");
  }
  return true;
}

bool ListeningStage::routeSequenceConfirmation(const std::string& text) {
  EngineState noted;
  uint64_t revision;
  // The decision depends on the text alone, so it is worked out before the lock.
  const auto [decision, recognised] = confirmationDecision(text);
  {
    std::unique_lock lk(locks_.mu);
    const auto& sequence = response_->sequenceStateLocked();
    const bool waiting = profile_.sequencesEnabled && sequence && sequence->Status == "confirming" &&
                         !response_->sequenceRunEndedLocked();
    if (!waiting) return false;
    response_->sendSequenceAnswer(recognised ? decision : text);
    noted = run_.state;
    revision = run_.stateRevision;
  }
  if (noted == EngineState::kProcessing) {
    core_.transitionStateRevision(revision, EngineState::kProcessing, EngineState::kListening,
                                     {});
  }
  return true;
}

bool ListeningStage::routeTestCommand(const std::string& text, uint64_t generation) {
  pipelineStateTransition t;
  std::string profileID, token;
  uint64_t currentGeneration;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return true;
    std::unique_lock lk(locks_.mu);
    if (!testModeActive) return generation != 0;
    if (testResultConsumed || (generation != 0 && generation != testGeneration)) return true;
    testResultConsumed = true;
    profileID = testModeProfileID;
    token = testSessionToken;
    currentGeneration = testGeneration;
    t = core_.setStateLocked(EngineState::kListening);
  }
  core_.emitStateTransition(t);
  if (auto routing = currentRouting(); routing->handleTestCommand) {
    routing->handleTestCommand(text, profileID, currentGeneration, token);
  }
  return true;
}

}  // namespace ombrel::engine
