#include <mutex>

#include "engine/capabilities.h"
#include "engine/pipeline.h"

namespace ombrel::engine {

// Abandons every command in flight. Runs with no pipeline lock held.
void Pipeline::invalidateNaturalCommandAuthority() {
  cancelAllStreamingRequests();
  clearGuidedCommandArming("unknown_authority");
  compositeCancellationGeneration.fetch_add(1);
  cancelPendingGatewayResolveWork();
  cancelSniperHandler();
  ttsCancelCh.TrySend(Signal{});
  // Queued speech is finished unplayed, so nobody waits for it.
  while (auto request = ttsQueue.TryReceive()) finishSpeechRequest(*request);
  quickReactAuthorityCancelCh.TrySend(Signal{});
}

// Gateway resolves, streaming sessions and guided commands keep their own cancellation; the
// pipeline has none of them in flight until command resolution runs on it.
void Pipeline::cancelPendingGatewayResolveWork() {}
// Whatever command is acting is cancelled too, so a stop never waits behind it.
void Pipeline::cancelAllStreamingRequests() { actionExecutionOwner->cancelCurrent(); }
void Pipeline::clearGuidedCommandArming(const std::string&) {}

void Pipeline::cancelSniperHandler() {
  std::shared_ptr<SniperHandler> handler;
  {
    std::lock_guard lk(pttMu);
    handler = sniper;
  }
  TryCancelSniper(handler);
}

}  // namespace ombrel::engine
