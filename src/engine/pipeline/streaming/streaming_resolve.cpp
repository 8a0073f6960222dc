// Resolving one streaming request over the gateway's streaming session: the "routed" event
// files the request in its lane as soon as the gateway knows it, and the answer's type settles
// the lane when no event did. An action answer acts only when the ordering allows it.
#include <mutex>

#include "engine/gateway/streaming/streaming_client.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/streaming/streaming_stage.h"

namespace ombrel::engine {
namespace {

std::string_view answerLane(const gateway::AIResponse& r, std::string_view current) {
  if (r.Type == "lookup") return kStreamingLaneLookup;
  if (r.Type == "communication" || r.Type == "noop") return kStreamingLaneCommunication;
  if (r.Type == "clarification_required") return current;
  return kStreamingLaneAction;
}

}  // namespace

base::Result<gateway::AIResponse> StreamingStage::streamNaturalCommand(
    const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
    const naturalCommandRef& op, std::chrono::nanoseconds budget, gateway::ResolveRequest req) {
  if (!client) return base::Fail(base::Error::New("streaming transport unavailable"));
  if (!op || !op->streaming) {
    return resolveNaturalCommandWithRetry(ctx, *client, budget, req, ctx_.clock);
  }
  auto* stream = dynamic_cast<gateway::StreamingClient*>(client.get());
  if (!stream) return base::Fail(base::Error::New("streaming transport unavailable"));
  const streamingRequestRef r = op->streaming;
  streamingCoordinatorRef c = streamingCoordinator();

  EngineState heldState;
  uint64_t heldRevision;
  {
    std::lock_guard cl(c->mu);
    req.ClarificationID = r->clarificationID;
    req.ClarificationAnswer = r->clarificationAnswer;
    r->request = req;
    heldState = r->state;
    heldRevision = r->stateRevision;
  }
  base::CancelableContext call = base::WithTimeout(ctx, budget);
  base::ScopedCancel endCall(call.cancel);
  // A call cut short gives back the state it held at that moment, not when it returns. The
  // release runs on a task: the context may be cancelled under the coordinator lock.
  const uint64_t hook = call.ctx.OnDone([this, heldState, heldRevision] {
    run_.tasks.Go([this, heldState, heldRevision] {
      releaseStreamingStateRevision(heldState, heldRevision);
    });
  });
  const base::Context requestCtx = r->ctx;
  base::Result<gateway::AIResponse> answer = stream->ResolveIntentStream(
      call.ctx, req, [this, r, callCtx = call.ctx, requestCtx](const gateway::StreamEvent& e) {
        if (e.Type != "routed" || callCtx.IsDone() || requestCtx.IsDone()) return;
        routeStreamingRequest(r, e.Lane);
      });
  call.ctx.RemoveOnDone(hook);

  if (base::Error err = call.ctx.Err()) {
    emitStreamingResult(r, "failed", nullptr);
    return base::Fail(err);
  }
  if (!answer) {
    emitStreamingResult(r, "failed", nullptr);
    return answer;
  }
  if (answer->Type.empty()) return base::Fail(base::Error::New("empty streaming response"));
  if (base::Error err = validateNaturalCommandResponseIdentity(answer->CommandID, req)) {
    return base::Fail(err);
  }
  std::string current;
  {
    std::lock_guard cl(c->mu);
    current = r->lane;
  }
  const std::string_view lane = answerLane(*answer, current);
  if (!routeStreamingRequest(r, lane) ||
      (lane == kStreamingLaneAction && !streamingActionAllowed(op))) {
    return base::Fail(base::ContextCanceled());
  }
  if (base::Error err = call.ctx.Err()) return base::Fail(err);
  return answer;
}

}  // namespace ombrel::engine
