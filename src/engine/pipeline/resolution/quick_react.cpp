// Quick react: a learned command with a reply is answered at once, then the player has a short
// window in which starting to speak again cancels it; only after the window is it performed.
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/response/action_log_response_tracker.h"
#include "engine/records/quickreact.h"

namespace ombrel::engine {

bool defaultQuickReactEvaluator::Qualifies(const ResolveResult& r, bool flag) {
  return !flag && r.Source == "cached" && !r.TTSText.empty() &&
         localNaturalCacheActionTypeAllowed(r.ActionType);
}

void ResolutionStage::emitQuickReactStatus(const std::string& status, const std::string& phrase,
                                    const std::string& action) {
  nlohmann::json payload = {{"status", status}, {"phrase", phrase}};
  if (!action.empty()) payload["action"] = action;
  core_.emit("ombrel:quick-react-status", payload);
}

bool ResolutionStage::tryQuickReactForOperation(const std::string& text, const naturalCommandRef& op) {
  if (!op || op->lookupCapability == 1) return false;
  bool enabled, performance;
  std::string sequenceStatus, profile, bindingSet;
  {
    std::shared_lock lk(locks_.mu);
    enabled = profile_.quickReactEnabled;
    performance = listening_->performanceModeLocked();
    if (const auto& sequence = response_->sequenceStateLocked()) {
      sequenceStatus = sequence->Status;
    }
    profile = profile_.activeProfileID;
    bindingSet = profile_.activeBindingSetID;
  }
  if (!enabled || performance || sequenceStatus == "running" || sequenceStatus == "confirming") {
    return false;
  }
  const ResolveResult result = resolveLocalCommand(text, profile, bindingSet);
  if (result.Matched &&
      !localResultExecutableForLocales(op->speechLocale, op->responseLocale, result)) {
    return false;
  }
  // Taken without a cycle: the "processing" this command owns is given back (a streaming
  // command's request is closed, which gives back its own) rather than held until the next
  // utterance or the request's end.
  auto takenWithoutCycle = [&] {
    core_.releaseProcessingStateRevision(op->processingStateRevision);
    finishStreamingResolve(op);
    return true;
  };
  if (op->guidedCommand) {
    const std::string reason = guidedCommandResolutionFailure(*op->guidedCommand, result);
    if (!reason.empty()) {
      failGuidedCommand(op, reason);
      setStateForOperation(op, EngineState::kListening);
      return takenWithoutCycle();
    }
  }
  if (!quickReactEval->Qualifies(result, false)) return false;
  if (!gatewayResolveAuthorityStillCurrent(op->Authority)) {
    failGuidedCommand(op, "unknown_authority");
    return takenWithoutCycle();
  }
  if (op->spoken && result.Matched && !base::TrimUnicodeSpace(result.Action).empty()) {
    core_.emit("ombrel:first-command-resolved", nlohmann::json());
  }
  if (!beginQuickReactCycle(op)) {
    failGuidedCommand(op, "execution_failed");
    return takenWithoutCycle();
  }
  if (!op->chatSubmissionID.empty()) {
    runQuickReactCycleForOperation(text, op, {op->Authority}, result);
  } else {
    const gatewayResolveAuthority authority = op->Authority;
    run_.tasks.Go([this, text, op, authority, result] {
      runQuickReactCycleForOperation(text, op, {authority}, result);
    });
  }
  return true;
}

bool ResolutionStage::beginQuickReactCycle(const naturalCommandRef& op) {
  if (!op || base::TrimUnicodeSpace(op->CommandID).empty() || run_.stopped.load()) return false;
  // Signals left from before this cycle must not end it.
  while (quickReactCancelCh.TryReceive()) {
  }
  while (quickReactAuthorityCancelCh.TryReceive()) {
  }
  // A streaming command begins only while its request is alive and owns the state it finds.
  return streaming_->transitionStateUnderStreamingRequest(op, [&](EngineState) {
           quickReactOperationID = op->CommandID;
           return std::optional<EngineState>(EngineState::kQuickReactAnnouncing);
         }) != 0;
}

bool ResolutionStage::quickReactCycleOwned(const naturalCommandRef& op) {
  if (!op) return false;
  std::shared_lock lk(locks_.mu);
  return !quickReactOperationID.empty() && quickReactOperationID == op->CommandID;
}

bool ResolutionStage::quickReactSpeechStartedAfterArming(const naturalCommandRef& op) {
  if (!op) return false;
  std::shared_lock lk(locks_.mu);
  return !quickReactOperationID.empty() && quickReactOperationID == op->CommandID &&
         listening_->quickReactSpeechGenerationLocked() > op->quickReactSpeechStartGeneration;
}

bool ResolutionStage::setQuickReactCycleState(const naturalCommandRef& op, EngineState next) {
  if (!op || run_.stopped.load()) return false;
  const auto decide = [&](EngineState) -> std::optional<EngineState> {
    if (quickReactOperationID.empty() || quickReactOperationID != op->CommandID) {
      return std::nullopt;
    }
    if (next == EngineState::kExecuting &&
        listening_->quickReactSpeechGenerationLocked() > op->quickReactSpeechStartGeneration) {
      return std::nullopt;
    }
    return next;
  };
  return streaming_->transitionStateUnderStreamingRequest(op, decide) != 0;
}

void ResolutionStage::abortQuickReactCycle(const naturalCommandRef& op) {
  if (!op || run_.stopped.load()) return;
  // Unlike a begin, an abort also lets go of a cycle whose request has ended; the state moves
  // only while the request owns it.
  const streamingRequestRef r = op->streaming;
  streamingCoordinatorRef c = r ? streaming_->streamingCoordinator() : nullptr;
  std::unique_lock<std::mutex> cl;
  if (c) cl = std::unique_lock(c->mu);
  pipelineStateTransition t;
  bool moved = false;
  {
    std::shared_lock life(locks_.lifecycleMutationMu, std::defer_lock);
    if (!c) life.lock();  // never under the coordinator lock; mu's stop check stands in
    std::unique_lock lk(locks_.mu);
    if (run_.stopped.load()) return;
    if (quickReactOperationID.empty() || quickReactOperationID != op->CommandID) return;
    quickReactOperationID.clear();
    const bool owned = !r || r->stateRevision == 0 || r->stateRevision == run_.stateRevision;
    if ((run_.state == EngineState::kQuickReactAnnouncing ||
         run_.state == EngineState::kExecuting) &&
        owned) {
      t = core_.setStateLocked(EngineState::kListening);
      if (r && r->stateRevision != 0) {
        r->state = EngineState::kListening;
        r->stateRevision = t.revision;
      }
      moved = true;
    }
  }
  if (cl.owns_lock()) cl.unlock();
  if (moved) core_.emitStateTransition(t);
}

void ResolutionStage::cancelQuickReactCycle(const naturalCommandRef& op, const std::string& text,
                                     const std::vector<gatewayResolveAuthority>& authorities) {
  if (gatewayResolveAuthoritiesStillCurrent(authorities)) {
    speech_->speakCopy("canceled");
    emitQuickReactStatus("cancelled", text, "");
  }
  abortQuickReactCycle(op);
}

void ResolutionStage::releaseQuickReactCycle(const naturalCommandRef& op) {
  if (!op) return;
  std::unique_lock lk(locks_.mu);
  if (!quickReactOperationID.empty() && quickReactOperationID == op->CommandID) {
    quickReactOperationID.clear();
  }
}

namespace {

// Runs its function when the scope ends, however it ends.
template <typename Fn>
struct onExit {
  Fn fn;
  ~onExit() { fn(); }
};
template <typename Fn>
onExit(Fn) -> onExit<Fn>;

}  // namespace

void ResolutionStage::runQuickReactCycleForOperation(const std::string& text, const naturalCommandRef& op,
                                              std::vector<gatewayResolveAuthority> authorities,
                                              ResolveResult result) {
  if (!op) return;
  base::Timer window;
  // The announcement ends with the command's streaming request, if it has one.
  base::CancelableContext announcement =
      base::WithCancel(op->streaming ? op->streaming->ctx : base::Context::Background());
  bool guidedOpenOnExit = false;
  onExit cleanup{[&] {
    window.Stop();
    announcement.cancel();
    if (guidedOpenOnExit) failGuidedCommand(op, "execution_failed");
    finishStreamingResolve(op);
    releaseQuickReactCycle(op);
  }};
  if (!streaming_->streamingActionAllowed(op)) return;
  auto current = [&] { return gatewayResolveAuthoritiesStillCurrent(authorities); };
  auto failAndAbort = [&](const std::string& reason) {
    failGuidedCommand(op, reason);
    abortQuickReactCycle(op);
  };
  auto failAndCancel = [&] {
    failGuidedCommand(op, "quick_react_cancelled");
    cancelQuickReactCycle(op, text, authorities);
  };

  if (!quickReactCycleOwned(op) && (!current() || !beginQuickReactCycle(op))) {
    failGuidedCommand(op, "unknown_authority");
    return;
  }
  guidedOpenOnExit = true;
  if (!current()) return failAndAbort("unknown_authority");
  if (quickReactSpeechStartedAfterArming(op)) return failAndCancel();
  emitQuickReactStatus("announcing", text, result.Action);
  if (!current()) return failAndAbort("unknown_authority");

  std::shared_ptr<ActionLogger> actionLog;
  std::shared_ptr<CachedTTSPlayer> player;
  {
    std::shared_lock lk(locks_.mu);
    actionLog = components_.logger;
    player = components_.tts;
  }
  std::shared_ptr<actionLogResponseTracker> tracker = newActionLogResponseTracker(actionLog);
  op->responseTracker = tracker;
  resolveResponse(tracker, result.TTSText);

  // Every input of the waits below wakes this one waker.
  const std::shared_ptr<LoopWaker> waker = quickReactWaker;
  const uint64_t announcementWake = announcement.ctx.OnDone([waker] { waker->Notify(); });
  onExit forgetWake{[&] { announcement.ctx.RemoveOnDone(announcementWake); }};
  auto announced = std::make_shared<std::atomic<bool>>(false);
  TTSRequest request;
  request.Text = result.TTSText;
  request = response_->operationSpeechRequest(op, trackedRequest(tracker, std::move(request)));
  const base::Context announcementCtx = announcement.ctx;
  run_.tasks.Go([this, request, player, announcementCtx, announced, waker]() mutable {
    if (speech_->streamingEnabled()) {
      speech_->speakStreamingRequest(announcementCtx, std::move(request));
    } else if (player) {
      // Straight to the player: the speech loop's queue would put it behind other speech.
      static_cast<void>(player->Play(announcementCtx, speech_->stampTTSRequest(std::move(request))));
    }
    announced->store(true);
    waker->Notify();
  });

  const base::Context stop = run_.stopCh.ctx;
  for (;;) {
    const uint64_t seq = waker->Seq();
    if (stop.IsDone()) return failGuidedCommand(op, "listener_unavailable");
    if (announcement.ctx.IsDone()) return abortQuickReactCycle(op);
    if (quickReactAuthorityCancelCh.TryReceive()) return failAndAbort("unknown_authority");
    if (announced->load()) break;
    waker->WaitAfter(seq, stop);
  }
  if (!current()) return failAndAbort("unknown_authority");
  if (quickReactSpeechStartedAfterArming(op)) return failAndCancel();

  std::chrono::nanoseconds cancelWindow;
  {
    std::shared_lock lk(locks_.mu);
    cancelWindow = quickReactCancelWindow;
  }
  auto elapsed = std::make_shared<std::atomic<bool>>(false);
  window = ctx_.clock.AfterFunc(cancelWindow, [elapsed, waker] {
    elapsed->store(true);
    waker->Notify();
  });
  for (;;) {
    const uint64_t seq = waker->Seq();
    if (stop.IsDone()) return failGuidedCommand(op, "listener_unavailable");
    if (announcement.ctx.IsDone()) return abortQuickReactCycle(op);
    // A speech start of the command's own utterance does not count.
    if (quickReactCancelCh.TryReceive() && quickReactSpeechStartedAfterArming(op)) {
      return failAndCancel();
    }
    if (quickReactAuthorityCancelCh.TryReceive()) return failAndAbort("unknown_authority");
    if (elapsed->load()) break;
    waker->WaitAfter(seq, stop);
  }

  if (!current()) return failAndAbort("unknown_authority");
  if (!setQuickReactCycleState(op, EngineState::kExecuting)) {
    if (quickReactSpeechStartedAfterArming(op)) failAndCancel();
    return;
  }
  if (!current()) return failAndAbort("unknown_authority");
  emitQuickReactStatus("executed", text, result.Action);
  if (!current()) return failAndAbort("unknown_authority");
  runExecuteCommandForOperation(text, op, authorities.front(), result);
}

}  // namespace ombrel::engine
