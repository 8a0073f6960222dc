// Actions the profile marks as always needing confirmation: the engine asks, enters
// "confirming" and waits up to ten seconds for the player's yes or no. Only a yes lets the
// action run; a no, silence, a newer confirmation or a stop drops it.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/speech/speech_coordinator.h"

namespace ombrel::engine {

void Pipeline::drainConfirmChannel() {
  while (confirmCh.TryReceive()) {
  }
}

bool Pipeline::waitForAlwaysConfirm(const std::string& actionID, const naturalCommandRef& op) {
  if (!requiresAlwaysConfirm(actionID)) return true;
  // Streaming requests are not served yet: every confirmation waits outside a session.
  base::CancelableContext confirmation = WithCancel(base::Context::Background());
  base::ScopedCancel cancelOnExit(confirmation.cancel);
  // The shared reply slot; the router posts into whatever confirmationReplies names.
  std::shared_ptr<LoopQueue<bool>> replies(std::shared_ptr<void>{}, &confirmCh);

  uint64_t confirmingRevision = 0;
  pipelineStateTransition entered;
  {
    std::lock_guard serial(confirmationMu);
    std::shared_lock life(lifecycleMutationMu);
    if (stopped.load()) return false;
    std::unique_lock lk(mu);
    if (confirmation.ctx.IsDone() || state == EngineState::kRecording) return false;
    // A newer confirmation always supersedes an older one.
    if (confirmationCancel) confirmationCancel();
    confirmationCancel = confirmation.cancel;
    drainConfirmChannel();
    confirmationReplies = replies;
    entered = setStateLocked(EngineState::kConfirming);
    confirmingRevision = entered.revision;
  }
  emitStateTransition(entered);

  auto backToListening = [&] {
    return transitionStateRevision(confirmingRevision, EngineState::kConfirming,
                                   EngineState::kListening, {});
  };
  base::Timer timer;
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    timer.Stop();
    {
      std::unique_lock lk(mu);
      if (confirmationReplies == replies) confirmationReplies.reset();
    }
    backToListening();
  }};

  auto stamped = [&](TTSRequest r) {
    if (op && op->fillerQualification) {
      r.fillerQualification = op->fillerQualification;
      r.fillerQualificationCommandID = op->CommandID;
    }
    return r;
  };
  TTSRequest prompt;
  prompt.Text = commandSpokenCopy("please_confirm");
  prompt.ID = kConfirmationPromptSpeechID;
  prompt.SpeechPriority = 2;
  prompt.RequestContext = confirmation.ctx;
  speakRequest(stamped(std::move(prompt)));

  // The wait ends with the first of a reply, the timer, the confirmation's end and the stop.
  base::CancelableContext wait = WithCancel(confirmation.ctx);
  base::ScopedCancel cancelWait(wait.cancel);
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  timer = clock.AfterFunc(alwaysConfirmTimeout, [timedOut, cancel = wait.cancel] {
    timedOut->store(true);
    cancel();
  });
  const uint64_t stopHook = stopCh.ctx.OnDone(wait.cancel);
  base::Result<bool> reply = confirmCh.Receive(wait.ctx);
  stopCh.ctx.RemoveOnDone(stopHook);

  auto speakCanceled = [&] {
    TTSRequest r;
    r.Text = commandSpokenCopy("canceled");
    speakRequest(stamped(std::move(r)));
  };
  if (reply) {
    if (*reply) {
      if (confirmation.ctx.IsDone()) return false;
      return transitionStateRevision(confirmingRevision, EngineState::kConfirming,
                                     EngineState::kExecuting, {});
    }
    if (backToListening()) speakCanceled();
    return false;
  }
  if (stopCh.ctx.IsDone()) return false;
  if (timedOut->load() && !confirmation.ctx.IsDone()) {
    if (backToListening()) speakCanceled();
    return false;
  }
  // Superseded: silently back to listening (the clean-up does it).
  return false;
}

}  // namespace ombrel::engine
