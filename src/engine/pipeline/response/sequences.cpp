// Profile sequences run by the pipeline: each run gets a task and an execution lease of its
// own; a sequence triggered while another runs either takes over ("halt") or waits its turn
// ("queue"), and the run's speech, progress and input all pass through its lease.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/errors/log.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"

namespace ombrel::engine {

void ResponseStage::CancelSequence() {
  base::CancelFunc cancel;
  {
    std::unique_lock lk(locks_.mu);
    cancel = seqCancel;
  }
  // Outside the lock: cancelling wakes the run's waits, whose callbacks may need mu. A stale
  // copy only cancels a lease that has ended already.
  if (cancel) cancel();
}

void ResponseStage::installSequenceHooks(const std::shared_ptr<actionExecutionLease>& lease,
                                    const naturalCommandRef& op,
                                    const std::vector<gatewayResolveAuthority>& authorities) {
  std::weak_ptr<actionExecutionLease> weak = lease;
  lease->SetSpeakHook([this, op, weak](const base::Context&, const std::string& text) {
    auto held = weak.lock();
    if (!held) return base::Error(ExecutionCanceled());
    const base::Context runCtx = held->Context();
    TTSRequest request;
    request.Text = text;
    if (op && op->fillerQualification) {
      request.fillerQualification = op->fillerQualification;
      request.fillerQualificationCommandID = op->CommandID;
    }
    if (op && op->streaming) request.RequestID = op->streaming->id;
    // High priority, tied to the run's context, and waited for until it has finished.
    speech_->speakStreamingRequest(runCtx, std::move(request));
    if (base::Error err = runCtx.Err()) return err;
    if (run_.stopCh.ctx.IsDone()) return base::Error(ExecutionCanceled());
    return base::Error();
  });
  lease->SetProgressHook([this, weak](const std::string& name, int64_t index, int64_t count,
                                      const std::string& status) {
    auto held = weak.lock();
    if (!held) return;
    std::unique_lock lk(locks_.mu);
    // A report of a run that lost its lease must not overwrite its successor's state.
    if (seqExecution != held || held->Context().IsDone()) return;
    seqState = SequenceState{name, index, count, status};
  });
  lease->SetInputAuthority([this, authorities](const std::function<void()>& step) {
    return resolution_->actForGatewayResolveAuthorities(authorities, step);
  });
}

bool ResponseStage::dispatchSequenceForOperation(
    const std::string& sequenceID, const naturalCommandRef& op,
    const std::vector<gatewayResolveAuthority>& authorities) {
  SequenceRun run;
  std::shared_ptr<SequenceRunner> runner;
  {
    std::shared_lock lk(locks_.mu);
    auto it = profile_.seqRuns.find(sequenceID);
    if (!profile_.sequencesEnabled || it == profile_.seqRuns.end() || !profile_.seqRunner) return false;
    run = it->second;
    runner = profile_.seqRunner;
  }
  // With streaming resolution, queueing is off: a new trigger always takes over.
  const bool streaming = speech_->streamingEnabled();
  if (!streaming) {
    std::unique_lock lk(locks_.mu);
    // Only behind a live run: a cancelled one drops its queue as it ends, which would lose
    // this trigger after it was reported as queued.
    if (seqExecution && !seqExecution->Context().IsDone() && profile_.seqIntMode == "queue") {
      seqQueue.push_back(queuedSequence{sequenceID, authorities});
      return true;
    }
  }
  // Takes the lease from whatever holds it, a running sequence included, and waits until
  // that holder has let go.
  auto [lease, leaseAuthorities] = beginActionExecution(op, authorities);
  if (!lease) return false;
  run.Execution = lease;
  installSequenceHooks(lease, op, leaseAuthorities);

  EngineState dispatchState;
  uint64_t dispatchRevision;
  {
    std::unique_lock lk(locks_.mu);
    seqExecution = lease;
    seqCancel = lease->cancelFunc();
    seqState = SequenceState{run.Name, 0, static_cast<int64_t>(run.Steps.size()), "running"};
    dispatchState = run_.state;
    dispatchRevision = run_.stateRevision;
    // An answer left over from an earlier confirmation must not answer this run's.
    while (seqConfirmCh->TryReceive()) {
    }
    if (streaming) seqQueue.clear();
  }
  run_.tasks.Go([this, runner, run = std::move(run), lease, dispatchState, dispatchRevision] {
    runSequence(runner, run, lease, dispatchState, dispatchRevision);
  });
  return true;
}

void ResponseStage::runSequence(std::shared_ptr<SequenceRunner> runner, SequenceRun run,
                           std::shared_ptr<actionExecutionLease> lease, EngineState dispatchState,
                           uint64_t dispatchRevision) {
  const base::Context ctx = lease->Context();
  // A stop ends the run even when no lease owner is told, so no run outlives its pipeline.
  const uint64_t stopHook = run_.stopCh.ctx.OnDone(lease->cancelFunc());
  if (base::Error err = runner->Execute(ctx, run)) {
    base::Logf("[Sequence] {}: {}", run.Name, err.Message());
  }
  run_.stopCh.ctx.RemoveOnDone(stopHook);

  bool current;
  std::optional<queuedSequence> next;
  {
    std::unique_lock lk(locks_.mu);
    current = seqExecution == lease;
    if (current) {
      seqState.reset();
      seqCancel = nullptr;
      seqExecution.reset();
      // Only a run that ended on its own hands over to the next in line; a cancelled one
      // takes the whole queue with it.
      if (!ctx.IsDone() && !seqQueue.empty()) {
        next = std::move(seqQueue.front());
        seqQueue.erase(seqQueue.begin());
      } else {
        seqQueue.clear();
      }
    }
  }
  lease->finish();
  // The input gate holds the authorities, which hold the lease: let go of both.
  lease->SetSpeakHook(nullptr);
  lease->SetProgressHook(nullptr);
  lease->SetInputAuthority(nullptr);
  if (!current) return;
  if (next) {
    // A queued entry whose authorities went stale meanwhile silently does not run.
    static_cast<void>(dispatchSequenceForOperation(next->sequenceID, nullptr, next->authorities));
    return;
  }
  if (dispatchState == EngineState::kExecuting || dispatchState == EngineState::kProcessing) {
    core_.transitionStateRevision(dispatchRevision, dispatchState, EngineState::kListening, {});
  }
}

}  // namespace ombrel::engine
