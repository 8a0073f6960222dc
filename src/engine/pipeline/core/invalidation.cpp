#include <mutex>
#include <shared_mutex>

#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

// Abandons every command in flight. Runs with no pipeline lock held.
void CoreStage::invalidateNaturalCommandAuthority() {
  p_.streaming_.cancelAllStreamingRequests();
  p_.streaming_.invalidateStreamingSession();
  p_.resolution_.clearGuidedCommandArming("unknown_authority");
  ctx_.compositeCancellationGeneration.fetch_add(1);
  p_.resolution_.cancelPendingGatewayResolveWork();
  cancelSniperHandler();
  p_.speech_.CancelSpeech();
  // Queued speech is finished unplayed, so nobody waits for it.
  p_.speech_.finishQueuedSpeech();
  p_.resolution_.cancelQuickReactOnAuthorityChange();
  // An open confirmation ends as declined. Only an open one: a "no" left in the queue would
  // decline the next command's confirmation before it was asked.
  std::shared_ptr<LoopQueue<bool>> replies;
  bool confirming;
  {
    std::shared_lock lk(ctx_.mu);
    replies = p_.response_.confirmationRepliesLocked();
    confirming = ctx_.state == EngineState::kConfirming;
  }
  if (replies) {
    replies->TrySend(false);
  } else if (confirming) {
    p_.response_.sendSharedConfirmation(false);
  }
}

void CoreStage::cancelSniperHandler() { TryCancelSniper(p_.listening_.GetSniperHandler()); }

}  // namespace ombrel::engine
