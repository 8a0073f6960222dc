// The engine state as seen by one command. Without a streaming request it is the plain state
// machine. With one, only the newest live request moves the global state, so an older
// request's progress never shows over the newest one's; revision-checked moves follow the
// revision a request owns. Lock order: the coordinator lock, then mu; the transition event
// goes out after both.
#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/streaming/streaming_stage.h"

namespace ombrel::engine {
namespace {

bool heldState(EngineState s) {
  return s == EngineState::kRecording || s == EngineState::kConfirming || s == EngineState::kIdle;
}

}  // namespace

void ResolutionStage::setStateForOperation(const naturalCommandRef& op, EngineState next) {
  if (!op || !op->streaming) {
    core_.setState(next);
    return;
  }
  const streamingRequestRef r = op->streaming;
  streamingCoordinatorRef c = streaming_->streamingCoordinator();
  pipelineStateTransition t;
  {
    std::lock_guard cl(c->mu);
    if (!c->enabled || r->ctx.IsDone() || r->ordinal != c->next) return;
    std::unique_lock lk(locks_.mu);
    if (run_.stopped.load() || heldState(run_.state)) return;
    if (r->stateRevision != 0 && r->stateRevision != run_.stateRevision) return;
    t = core_.setStateLocked(next);
    if (r->stateRevision != 0) {
      r->state = next;
      r->stateRevision = t.revision;
    }
  }
  core_.emitStateTransition(t);
}

bool ResolutionStage::transitionStateRevisionForOperation(
    uint64_t revision, EngineState from, EngineState to, const naturalCommandRef& op,
    const std::vector<gatewayResolveAuthority>& authorities) {
  if (!op || !op->streaming)
    return core_.transitionStateRevision(revision, from, to, authorities);
  if (revision == 0) return false;
  const streamingRequestRef r = op->streaming;
  streamingCoordinatorRef c = streaming_->streamingCoordinator();
  pipelineStateTransition t;
  {
    std::lock_guard cl(c->mu);
    if (!c->enabled || r->ctx.IsDone()) return false;
    std::unique_lock lk(locks_.mu);
    if (run_.stopped.load() || run_.state != from || run_.stateRevision != revision) return false;
    const uint64_t generation = ctx_.compositeCancellationGeneration.load();
    for (const auto& a : authorities) {
      if (a.compositeCancellationScoped && a.compositeCancellationGeneration != generation) {
        return false;
      }
    }
    t = core_.setStateLocked(to);
    if (r->stateRevision != 0) {
      r->state = to;
      r->stateRevision = t.revision;
    }
  }
  core_.emitStateTransition(t);
  return true;
}

uint64_t StreamingStage::transitionStateUnderStreamingRequest(
    const naturalCommandRef& op,
    const std::function<std::optional<EngineState>(EngineState)>& decide) {
  const streamingRequestRef r = op ? op->streaming : nullptr;
  streamingCoordinatorRef c = r ? streamingCoordinator() : nullptr;
  std::unique_lock<std::mutex> cl;
  if (c) cl = std::unique_lock(c->mu);
  pipelineStateTransition t;
  {
    std::shared_lock life(locks_.lifecycleMutationMu, std::defer_lock);
    // lifecycleMutationMu is never taken under the coordinator lock; the stop flag is checked
    // under mu instead, which Stop's final state change also needs.
    if (!c) life.lock();
    std::unique_lock lk(locks_.mu);
    if (run_.stopped.load()) return 0;
    if (r && (!c->enabled || r->ctx.IsDone() ||
              (r->stateRevision != 0 && r->stateRevision != run_.stateRevision))) {
      return 0;
    }
    const std::optional<EngineState> next = decide(run_.state);
    if (!next) return 0;
    t = core_.setStateLocked(*next);
    if (r && r->stateRevision != 0) {
      r->state = *next;
      r->stateRevision = t.revision;
    }
  }
  if (cl.owns_lock()) cl.unlock();
  core_.emitStateTransition(t);
  return t.revision;
}

void StreamingStage::releaseStreamingStateRevision(EngineState s, uint64_t revision) {
  switch (s) {
    case EngineState::kProcessing:
    case EngineState::kExecuting:
    case EngineState::kSpeaking:
    case EngineState::kQuickReactAnnouncing:
    case EngineState::kConfirming:
      core_.transitionStateRevision(revision, s, EngineState::kListening, {});
      return;
    default:
      return;
  }
}

void ResolutionStage::finishStreamingResolve(const naturalCommandRef& op) {
  if (op && op->streaming) streaming_->finishStreamingRequest(op->streaming);
}

void StreamingStage::finishStreamingRequest(const streamingRequestRef& r) {
  if (!r) return;
  streamingCoordinatorRef c = streamingCoordinator();
  base::CancelFunc transport;
  EngineState s;
  uint64_t revision;
  {
    std::lock_guard cl(c->mu);
    r->terminal = true;
    transport = std::move(r->transportCancel);
    r->transportCancel = nullptr;
    if (!c->questionPendingForLocked(r) && r->lane != kStreamingLaneAction && c->holdsLocked(r)) {
      c->requests.erase(r->ordinal);
    }
    c->fireChangedLocked();
    s = r->state;
    revision = r->stateRevision;
  }
  if (transport) transport();
  releaseStreamingStateRevision(s, revision);
}

std::function<void()> ResolutionStage::startStreamingProgress(const naturalCommandRef& op) {
  if (!op || !op->streaming) return [] {};
  // Bound to the request: a filler still playing is cut off when the request ends.
  const gatewayResolveAuthority authority = op->Authority;
  return speech_->startThinkingProgress(
      op->streaming->ctx, op->streaming->id, false,
      [this, authority] { return gatewayResolveAuthorityStillCurrent(authority); });
}


}  // namespace ombrel::engine
