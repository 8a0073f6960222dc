// Actions the profile marks as always needing confirmation: the engine asks, enters
// "confirming" and waits up to ten seconds for the player's yes or no. Only a yes lets the
// action run; a no, silence, a newer confirmation or a stop drops it.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/speech/speech_coordinator.h"

namespace ombrel::engine {

void ResponseStage::drainConfirmChannel() {
  while (confirmCh.TryReceive()) {
  }
}

bool ResponseStage::waitForAlwaysConfirm(const std::string& actionID, const naturalCommandRef& op) {
  if (!resolution_->requiresAlwaysConfirm(actionID)) return true;
  // A streaming command asks only while it may act, and its request's end ends the question.
  const streamingRequestRef streamed = op ? op->streaming : nullptr;
  if (streamed && !streaming_->streamingActionAllowed(op)) return false;
  base::CancelableContext confirmation =
      WithCancel(streamed ? streamed->ctx : base::Context::Background());
  base::ScopedCancel cancelOnExit(confirmation.cancel);
  // The shared reply slot, or a streaming command's own; the router posts into whatever
  // confirmationReplies names.
  std::shared_ptr<LoopQueue<bool>> replies =
      streamed ? std::make_shared<LoopQueue<bool>>(1)
               : std::shared_ptr<LoopQueue<bool>>(std::shared_ptr<void>{}, &confirmCh);

  uint64_t confirmingRevision = 0;
  pipelineStateTransition entered;
  {
    std::lock_guard serial(confirmationMu);
    streamingCoordinatorRef c = streamed ? streaming_->streamingCoordinator() : nullptr;
    std::unique_lock<std::mutex> cl;
    if (c) cl = std::unique_lock(c->mu);
    // lifecycleMutationMu is never taken under the coordinator lock; mu's stop check stands in.
    std::shared_lock life(locks_.lifecycleMutationMu, std::defer_lock);
    if (!c) life.lock();
    std::unique_lock lk(locks_.mu);
    if (run_.stopped.load()) return false;
    if (confirmation.ctx.IsDone() || run_.state == EngineState::kRecording) return false;
    if (streamed && (!c->enabled || (streamed->stateRevision != 0 &&
                                     streamed->stateRevision != run_.stateRevision))) {
      return false;
    }
    // A newer confirmation always supersedes an older one.
    if (confirmationCancel) confirmationCancel();
    confirmationCancel = confirmation.cancel;
    if (!streamed) drainConfirmChannel();
    confirmationReplies = replies;
    entered = core_.setStateLocked(EngineState::kConfirming);
    confirmingRevision = entered.revision;
    if (streamed && streamed->stateRevision != 0) {
      streamed->state = EngineState::kConfirming;
      streamed->stateRevision = confirmingRevision;
    }
  }
  core_.emitStateTransition(entered);

  // Moves on from this confirmation's "confirming" only; a streaming request records where it
  // went, and goes on only while it is alive.
  auto leaveConfirming = [&](EngineState next) {
    return resolution_->transitionStateRevisionForOperation(confirmingRevision, EngineState::kConfirming, next,
                                               op, {});
  };
  // A request that ended leaves no "confirming" behind either.
  auto backToListening = [&] {
    return leaveConfirming(EngineState::kListening) ||
           (streamed &&
            core_.transitionStateRevision(confirmingRevision, EngineState::kConfirming,
                                             EngineState::kListening, {}));
  };
  base::Timer timer;
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    timer.Stop();
    {
      std::unique_lock lk(locks_.mu);
      if (confirmationReplies == replies) confirmationReplies.reset();
    }
    backToListening();
  }};

  TTSRequest prompt;
  prompt.Text = speech_->commandSpokenCopy("please_confirm");
  prompt.ID = kConfirmationPromptSpeechID;
  prompt.SpeechPriority = 2;
  prompt = operationSpeechRequest(op, std::move(prompt));
  // Superseding or cancelling the confirmation also ends its prompt.
  prompt.RequestContext = confirmation.ctx;
  speech_->speakRequest(std::move(prompt));

  // The wait ends with the first of a reply, the timer, the confirmation's end and the stop.
  base::CancelableContext wait = WithCancel(confirmation.ctx);
  base::ScopedCancel cancelWait(wait.cancel);
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  timer = ctx_.clock.AfterFunc(alwaysConfirmTimeout, [timedOut, cancel = wait.cancel] {
    timedOut->store(true);
    cancel();
  });
  const uint64_t stopHook = run_.stopCh.ctx.OnDone(wait.cancel);
  base::Result<bool> reply = replies->Receive(wait.ctx);
  run_.stopCh.ctx.RemoveOnDone(stopHook);

  auto speakCanceled = [&] {
    TTSRequest r;
    r.Text = speech_->commandSpokenCopy("canceled");
    speech_->speakRequest(operationSpeechRequest(op, std::move(r)));
  };
  if (reply) {
    if (*reply) {
      if (confirmation.ctx.IsDone()) return false;
      return leaveConfirming(EngineState::kExecuting);
    }
    if (backToListening()) speakCanceled();
    return false;
  }
  if (run_.stopCh.ctx.IsDone()) return false;
  if (timedOut->load() && !confirmation.ctx.IsDone()) {
    if (backToListening()) speakCanceled();
    return false;
  }
  // Superseded or its request ended: silently back to listening (the clean-up does it).
  return false;
}

}  // namespace ombrel::engine
