// Composite actions: two bound actions of the profile run as one command, one after the other
// with a pause between them, under one execution lease. Everything that makes the command
// obsolete (a newer command, a push-to-talk press, a profile, account or policy change, the
// stop) ends it at the next check, and during the pause at once; what already ran is not
// undone.
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/response/command_lease_release.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"

namespace ombrel::engine {
namespace {

bool staleCompositeGeneration(const std::vector<gatewayResolveAuthority>& authorities,
                              uint64_t generation) {
  for (const auto& a : authorities) {
    if (a.compositeCancellationScoped && a.compositeCancellationGeneration != generation) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ResponseStage::scopeCompositeCancellation(std::vector<gatewayResolveAuthority>& authorities) {
  for (auto& a : authorities) {
    if (!zeroGatewayResolveAuthority(a)) a.compositeCancellationScoped = true;
  }
}

void ResponseStage::drainCompositeCancellation() {
  while (compositeCancelCh.TryReceive()) {
  }
}

bool ResponseStage::compositeRequiresConfirmation(const std::string& compositeID,
                                             const std::string& first,
                                             const std::string& second) {
  return resolution_->requiresAlwaysConfirm(compositeID) || resolution_->requiresAlwaysConfirm(first) ||
         resolution_->requiresAlwaysConfirm(second);
}

bool ResponseStage::waitForCompositeConfirmation(const std::string& compositeID,
                                            const naturalCommandRef& op,
                                            const std::string& first,
                                            const std::string& second) {
  // One question per composite, for the first of the three that needs it.
  for (const std::string* id : {&compositeID, &first, &second}) {
    if (resolution_->requiresAlwaysConfirm(*id)) return waitForAlwaysConfirm(*id, op);
  }
  return true;
}

uint64_t ResponseStage::beginCompositeExecution(
    const naturalCommandRef& op, const std::vector<gatewayResolveAuthority>& authorities) {
  if (run_.stopped.load()) return 0;
  // The coordinator's lock, when the command streams, checks that its request is still the
  // one that may move the state; transitionStateUnderStreamingRequest also records the new
  // revision on the request.
  return streaming_->transitionStateUnderStreamingRequest(
      op, [&](EngineState current) -> std::optional<EngineState> {
        if (current == EngineState::kRecording || current == EngineState::kConfirming) {
          return std::nullopt;
        }
        if (staleCompositeGeneration(authorities, ctx_.compositeCancellationGeneration.load())) {
          return std::nullopt;
        }
        return EngineState::kExecuting;
      });
}

base::Error ResponseStage::waitCompositeDelay(std::chrono::milliseconds delay,
                                         const std::shared_ptr<actionExecutionLease>& lease) {
  base::CancelableContext wait = base::WithCancel(lease->Context());
  base::ScopedCancel cancelWait(wait.cancel);
  auto elapsed = std::make_shared<std::atomic<bool>>(false);
  base::Timer timer = ctx_.clock.AfterFunc(delay, [elapsed, cancel = wait.cancel] {
    elapsed->store(true);
    cancel();
  });
  const uint64_t stopHook = run_.stopCh.ctx.OnDone(wait.cancel);
  const base::Result<Signal> signal = compositeCancelCh.Receive(wait.ctx);
  run_.stopCh.ctx.RemoveOnDone(stopHook);
  timer.Stop();
  if (signal || !elapsed->load() || run_.stopCh.ctx.IsDone() || lease->Context().IsDone()) {
    return ExecutionCanceled();
  }
  return {};
}

std::pair<std::string, base::Error> ResponseStage::executeBoundedCompositeWithReceipt(
    const std::vector<std::string>& actions, std::optional<int64_t> delayMs,
    std::vector<gatewayResolveAuthority> authorities) {
  auto [lease, leased] = beginActionExecution(nullptr, authorities);
  if (!lease) return {"", ExecutionCanceled()};
  const commandLeaseRelease release(lease, authorities);

  scopeCompositeCancellation(leased);
  const uint64_t generation = ctx_.compositeCancellationGeneration.load();
  if (staleCompositeGeneration(leased, generation)) return {"", ExecutionCanceled()};
  drainCompositeCancellation();

  auto cancelled = [&] {
    return !lease->allowed() || ctx_.compositeCancellationGeneration.load() != generation ||
           compositeCancelCh.TryReceive().has_value() || run_.stopCh.ctx.IsDone();
  };
  auto current = [&] { return resolution_->gatewayResolveAuthoritiesStillCurrent(leased); };
  // One child action inside the authority fence; false when the fence refused to run it.
  auto runChild = [&](const std::string& id, BindingExecution::Result& receipt) {
    return resolution_->actForGatewayResolveAuthorities(leased, [&] {
      if (cancelled()) {
        receipt.err = ExecutionCanceled();
        return;
      }
      receipt = newBindingExecution().executeKnownBindingActionWithReceipt(id, 0, {lease});
    });
  };

  const ResponseResolution::compositePreflight pair = resolution_->preflightCompositeActions(actions, delayMs);
  if (!pair) return {"", base::Error::New("composite actions are not currently executable")};
  if (cancelled() || !current()) return {"", ExecutionCanceled()};

  BindingExecution::Result first;
  if (!runChild(pair.first, first)) {
    return {"", base::Error::New("composite authority changed before first action")};
  }
  if (first.err) return {"", first.err};
  const std::string s1 = first.inputSummary;
  if (!current()) return {s1, base::Error::New("composite authority changed after first action")};

  if (pair.delay > std::chrono::milliseconds::zero()) {
    if (base::Error err = waitCompositeDelay(pair.delay, lease)) return {s1, err};
  }
  if (!current()) return {s1, base::Error::New("composite authority changed during delay")};
  const ResponseResolution::compositePreflight again = resolution_->preflightCompositeActions(actions, delayMs);
  if (!again || again.first != pair.first || again.second != pair.second) {
    return {s1, base::Error::New("composite actions changed during execution")};
  }
  if (cancelled()) return {s1, ExecutionCanceled()};

  BindingExecution::Result second;
  if (!runChild(pair.second, second)) {
    return {s1, base::Error::New("composite authority changed before second action")};
  }
  const std::string& s2 = second.inputSummary;
  std::string summary = s1;
  if (!second.err) summary = s1.empty() ? s2 : s2.empty() ? s1 : s1 + kCompositeJoin + s2;
  if (cancelled() || !current()) return {summary, ExecutionCanceled()};
  return {summary, second.err};
}

}  // namespace ombrel::engine
