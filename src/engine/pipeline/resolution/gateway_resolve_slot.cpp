// The gateway-resolve slot: only the latest REST cloud resolve may act on the pipeline.
// Opening a slot cancels the previous resolve; an answer is taken by claiming the slot; the
// finish releases the "processing" state the command held and ends its resolve activity.
// Sequence numbers only grow, so a superseded slot never becomes current again.
//
// Lock order: gatewayResolveMu, then mu or resolveActivityMu. Cancel functions and state
// events run after every lock is released.
#include <mutex>
#include <shared_mutex>

#include "base/errors/log.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"

namespace ombrel::engine {
namespace {

constexpr auto kAuthorityWatchTick = std::chrono::milliseconds(25);

}  // namespace

std::pair<base::Context, uint64_t> ResolutionStage::beginGatewayResolve(
    std::optional<uint64_t> revision) {
  base::CancelableContext next = base::WithCancel(base::Context::Background());
  base::CancelFunc previous;
  uint64_t seq = 0;
  {
    std::lock_guard slot(gatewayResolveMu);
    {
      std::unique_lock lk(locks_.mu);
      const bool processing = run_.state == EngineState::kProcessing;
      const bool admitted =
          !revision || (processing && *revision != 0 && *revision == run_.stateRevision);
      if (admitted) {
        previous = std::move(gatewayResolveCancel);
        seq = ++gatewayResolveSeq;
        gatewayResolveCancel = next.cancel;
        if (processing) {
          gatewayResolveProcessingSeq = seq;
          gatewayResolveStateRevision = run_.stateRevision;
        }
      }
    }
    if (seq != 0) {
      std::lock_guard activity(resolveActivityMu);
      clearResolveActivityLocked();
    }
  }
  if (seq == 0) {
    next.cancel();
    return {next.ctx, 0};
  }
  if (previous) previous();
  return {next.ctx, seq};
}

std::pair<base::Context, uint64_t> ResolutionStage::beginGatewayResolveForOperation(
    const naturalCommandRef& op) {
  if (op && op->streaming) return streaming_->beginStreamingResolve(op->streaming);
  if (op && op->processingStateRevision != 0) return beginGatewayResolve(op->processingStateRevision);
  return beginGatewayResolve(std::nullopt);
}

bool ResolutionStage::gatewayResolveStillCurrent(uint64_t seq, const gatewayResolveAuthority* a) {
  if (seq == 0) return false;
  if (a && !gatewayResolveAuthorityStillCurrent(*a)) {
    finishGatewayResolve(seq);
    return false;
  }
  if ((seq & kStreamingSequenceBit) != 0) return streaming_->streamingSequenceStillCurrent(seq);
  std::lock_guard slot(gatewayResolveMu);
  return seq == gatewayResolveSeq;
}

bool ResolutionStage::claimGatewayResolve(uint64_t seq, const gatewayResolveAuthority& a) {
  if (seq == 0) return false;
  // A streaming request has no slot to take: it stays claimable while it is current.
  if ((seq & kStreamingSequenceBit) != 0) return gatewayResolveStillCurrent(seq, &a);
  if (!gatewayResolveAuthorityStillCurrent(a)) {
    finishGatewayResolve(seq);
    return false;
  }
  base::CancelFunc cancel;
  {
    std::lock_guard slot(gatewayResolveMu);
    if (seq != gatewayResolveSeq) return false;
    cancel = std::move(gatewayResolveCancel);
    gatewayResolveCancel = nullptr;
    gatewayResolveSeq = seq + 1;
  }
  if (cancel) cancel();
  return true;
}

void ResolutionStage::finishGatewayResolve(uint64_t seq) {
  if (seq == 0) return;
  if ((seq & kStreamingSequenceBit) != 0) {
    streaming_->finishStreamingRequest(streaming_->streamingRequestForSequence(seq));
    return;
  }
  base::CancelFunc cancel;
  {
    std::lock_guard slot(gatewayResolveMu);
    if (seq == gatewayResolveSeq) {
      cancel = std::move(gatewayResolveCancel);
      gatewayResolveCancel = nullptr;
      gatewayResolveSeq = seq + 1;
    }
  }
  if (cancel) cancel();
  releaseGatewayResolveProcessing(seq);
  finishResolveActivityDispatch(seq);
}

void ResolutionStage::releaseGatewayResolveProcessing(uint64_t seq) {
  if (seq == 0 || run_.stopped.load()) return;
  pipelineStateTransition t;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return;
    std::unique_lock lk(locks_.mu);
    if (seq != gatewayResolveProcessingSeq) return;
    const uint64_t revision = gatewayResolveStateRevision;
    gatewayResolveProcessingSeq = 0;
    gatewayResolveStateRevision = 0;
    if (run_.state != EngineState::kProcessing || run_.stateRevision != revision) return;
    t = core_.setStateLocked(EngineState::kListening);
  }
  core_.emitStateTransition(t);
}

void ResolutionStage::watchGatewayResolveAuthority(const base::Context& ctx, uint64_t seq,
                                            const gatewayResolveAuthority& a) {
  if (!a.sessionScoped) return;
  run_.tasks.Go([this, ctx, seq, a] {
    base::Ticker ticker = ctx_.clock.NewTicker(kAuthorityWatchTick);
    for (;;) {
      if (!ticker.C().Receive(ctx)) break;
      if (!gatewayResolveAuthorityStillCurrent(a)) {
        finishGatewayResolve(seq);
        break;
      }
    }
    ticker.Stop();
  });
}

// A local action in progress outside streaming is left to its own lease.
void ResolutionStage::cancelPendingGatewayResolveWork() {
  streaming_->cancelStreamingActions();
  base::CancelFunc cancel;
  uint64_t seq;
  {
    std::lock_guard slot(gatewayResolveMu);
    seq = gatewayResolveSeq;
    cancel = std::move(gatewayResolveCancel);
    gatewayResolveCancel = nullptr;
    ++gatewayResolveSeq;
    std::lock_guard activity(resolveActivityMu);
    clearResolveActivityLocked();
  }
  if (cancel) cancel();
  releaseGatewayResolveProcessing(seq);
  response_->cancelCompositeDelay();
}

}  // namespace ombrel::engine
