#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/core_stage.h"

namespace ombrel::engine {

// Abandons every command in flight. Runs with no pipeline lock held.
void CoreStage::invalidateNaturalCommandAuthority() {
  streaming_->cancelAllStreamingRequests();
  streaming_->invalidateStreamingSession();
  resolution_->clearGuidedCommandArming("unknown_authority");
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  cancelSniperHandler();
  speech_->CancelSpeech();
  // Queued speech is finished unplayed, so nobody waits for it.
  speech_->finishQueuedSpeech();
  resolution_->cancelQuickReactOnAuthorityChange();
  // An open confirmation ends as declined. Only an open one: a "no" left in the queue would
  // decline the next command's confirmation before it was asked.
  std::shared_ptr<LoopQueue<bool>> replies;
  bool confirming;
  {
    std::shared_lock lk(locks_.mu);
    replies = response_->confirmationRepliesLocked();
    confirming = run_.state == EngineState::kConfirming;
  }
  if (replies) {
    replies->TrySend(false);
  } else if (confirming) {
    response_->sendSharedConfirmation(false);
  }
}

void CoreStage::cancelSniperHandler() { TryCancelSniper(listening_->GetSniperHandler()); }

}  // namespace ombrel::engine
