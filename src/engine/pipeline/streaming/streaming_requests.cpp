// Streaming requests: with streaming responses on, every natural command is registered in the
// coordinator from its preparation until its context ends. At most 8 are live; actions are
// ordered by arrival (a newer action cancels older ones, an older one waits while a newer
// request is still unrouted), and "streaming-result" reports each request's outcome.
//
// Lock order: the coordinator lock before mu and before the execution owner's lock. Events,
// remote cancels and state releases run after the coordinator lock is released.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/uuid.h"
#include "engine/gateway/records/records_json.h"
#include "engine/interfaces/gateway_capabilities.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/streaming/streaming_stage.h"

namespace ombrel::engine {
namespace {

// A request lives 100 s: the 40 s cloud budget plus 60 s.
constexpr auto kStreamingRequestLife = std::chrono::seconds(100);
constexpr auto kRemoteCancelLimit = std::chrono::seconds(2);

std::string_view normalisedLane(std::string_view lane) {
  if (lane == kStreamingLaneLookup) return kStreamingLaneLookup;
  if (lane == kStreamingLaneCommunication) return kStreamingLaneCommunication;
  return kStreamingLaneAction;
}

// Returns at the next change of the coordinator's tables or when ctx ends.
void waitForChangeOrEnd(const base::Context& changed, const base::Context& ctx) {
  base::CancelableContext wake = base::WithCancel(ctx);
  const uint64_t hook = changed.OnDone(wake.cancel);
  wake.ctx.Wait();
  changed.RemoveOnDone(hook);
  wake.cancel();
}

}  // namespace

streamingCoordinatorRef StreamingStage::streamingCoordinator() {
  {
    std::shared_lock lk(locks_.mu);
    if (streamingCoord) return streamingCoord;
  }
  std::unique_lock lk(locks_.mu);
  if (!streamingCoord) streamingCoord = std::make_shared<struct streamingCoordinator>();
  return streamingCoord;
}

void StreamingStage::SetStreamingResponsesEnabled(bool enabled) {
  {
    std::shared_lock lk(locks_.mu);
    if (!enabled && !streamingCoord) return;
  }
  streamingCoordinatorRef c = streamingCoordinator();
  {
    std::lock_guard cl(c->mu);
    if (c->enabled == enabled) return;
    c->enabled = enabled;
    // Speech output queues by priority while streaming is on.
    speech_->setStreamingSpeechMode(enabled);
  }
  cancelAllStreamingRequests();
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  speech_->CancelSpeech();
}

bool StreamingStage::prepareStreamingOperation(const std::string& transcript,
                                         const naturalCommandRef& op) {
  if (!op || !speech_->streamingEnabled()) return true;
  streamingCoordinatorRef c = streamingCoordinator();
  streamingRequestRef r;
  {
    std::lock_guard cl(c->mu);
    if (!c->enabled) return true;
    size_t live = 0;
    for (const auto& [ordinal, request] : c->requests) live += request->live() ? 1 : 0;
    if (live < kStreamingMaxLiveRequests) {
      base::CancelableContext life = base::WithTimeout(run_.stopCh.ctx, kStreamingRequestLife);
      r = std::make_shared<streamingRequest>();
      r->id = op->CommandID;
      r->ordinal = ++c->next;
      r->ctx = life.ctx;
      r->cancel = life.cancel;
      r->operation = op;
      r->question = transcript;
      r->profileID = op->Authority.profileID;
      r->stateRevision = op->processingStateRevision;
      op->processingStateRevision = 0;
      op->streaming = r;
      c->requests[r->ordinal] = r;
      c->fireChangedLocked();
    }
  }
  if (!r) {
    core_.emit(
        "streaming-result",
        nlohmann::json{
            {"request_id", op->CommandID},
            {"question", transcript},
            {"profile_id", op->Authority.profileID},
            {"status", "failed"},
            {"error",
             {{"code", "queue_full"},
              {"message", "Too many pending requests; wait for a response or cancel one."}}}});
    return false;
  }
  startStreamingRequestWatcher(r, true);
  return true;
}

// The request leaves the tables once its context has ended, and gives back the state it owns.
// A request that left them earlier (finished, superseded, replaced) needs no watching: its
// watcher ends then, letting go of the operation so the two do not keep each other alive.
// Request contexts are children of the pipeline's stop context, so none outlives the pipeline.
void StreamingStage::startStreamingRequestWatcher(const streamingRequestRef& r, bool releaseState) {
  streamingCoordinatorRef c = streamingCoordinator();
  run_.tasks.Go([this, c, r, releaseState] {
    for (;;) {
      base::Context changed = base::Context::Background();
      bool ended, watching = false;
      EngineState s = EngineState::kIdle;
      uint64_t revision = 0;
      {
        std::lock_guard cl(c->mu);
        ended = r->ctx.IsDone();
        const bool registered = c->holdsLocked(r);
        if (registered && !ended) {
          watching = true;
          changed = c->changed.ctx;
        } else {
          if (registered) {
            c->requests.erase(r->ordinal);
            c->fireChangedLocked();
          }
          s = r->state;
          revision = r->stateRevision;
          r->operation.reset();
        }
      }
      if (!watching) {
        if (ended && releaseState && !run_.stopCh.ctx.IsDone()) {
          releaseStreamingStateRevision(s, revision);
        }
        return;
      }
      waitForChangeOrEnd(changed, r->ctx);
    }
  });
}

std::pair<base::Context, uint64_t> StreamingStage::beginStreamingResolve(
    const streamingRequestRef& r) {
  base::CancelableContext transport = base::WithCancel(r->ctx);
  streamingCoordinatorRef c = streamingCoordinator();
  base::CancelFunc previous;
  {
    std::lock_guard cl(c->mu);
    previous = std::move(r->transportCancel);
    r->transportCancel = transport.cancel;
  }
  if (previous) previous();
  return {transport.ctx, r->ordinal | kStreamingSequenceBit};
}

streamingRequestRef StreamingStage::streamingRequestForSequence(uint64_t sequence) {
  if ((sequence & kStreamingSequenceBit) == 0) return nullptr;
  streamingCoordinatorRef c = streamingCoordinator();
  std::lock_guard cl(c->mu);
  auto it = c->requests.find(sequence & ~kStreamingSequenceBit);
  return it == c->requests.end() ? nullptr : it->second;
}

bool StreamingStage::streamingSequenceStillCurrent(uint64_t sequence) {
  if ((sequence & kStreamingSequenceBit) == 0) return false;
  streamingCoordinatorRef c = streamingCoordinator();
  std::lock_guard cl(c->mu);
  auto it = c->requests.find(sequence & ~kStreamingSequenceBit);
  return c->enabled && it != c->requests.end() && !it->second->ctx.IsDone();
}

bool StreamingStage::routeStreamingRequest(const streamingRequestRef& r, std::string_view lane) {
  if (!r) return true;
  const std::string_view normal = normalisedLane(lane);
  streamingCoordinatorRef c = streamingCoordinator();
  bool becameLatest = false;
  {
    std::lock_guard cl(c->mu);
    if (!c->enabled || r->ctx.IsDone()) return false;
    r->lane = std::string(normal);
    if (normal == kStreamingLaneAction) {
      if (r->actionInterrupted || r->ordinal < c->latestAction) {
        r->cancel();
        c->fireChangedLocked();
        return false;
      }
      if (r->ordinal > c->latestAction) {
        becameLatest = true;
        c->latestAction = r->ordinal;
        for (auto it = c->requests.begin(); it != c->requests.end();) {
          if (it->first < r->ordinal && it->second->lane == kStreamingLaneAction) {
            it->second->cancel();
            it = c->requests.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    c->fireChangedLocked();
  }
  if (becameLatest) {
    response_->executionOwner()->cancelBeforeOrdinal(r->ordinal);
    expireSupersededStreamingQuestions();
  }
  return true;
}

bool StreamingStage::streamingActionAllowed(const naturalCommandRef& op) {
  if (!op || !op->streaming) return true;
  const streamingRequestRef r = op->streaming;
  if (!routeStreamingRequest(r, kStreamingLaneAction)) return false;
  streamingCoordinatorRef c = streamingCoordinator();
  for (;;) {
    base::Context changed = base::Context::Background();
    {
      std::lock_guard cl(c->mu);
      const bool allowed = c->enabled && !r->ctx.IsDone() && c->latestAction == r->ordinal;
      if (!allowed) return false;
      bool waiting = false;
      for (auto it = c->requests.upper_bound(r->ordinal); it != c->requests.end(); ++it) {
        const streamingRequestRef& newer = it->second;
        if (newer->lane == kStreamingLaneUnknown && newer->live()) {
          waiting = true;
          break;
        }
      }
      if (!waiting) return true;
      changed = c->changed.ctx;
    }
    waitForChangeOrEnd(changed, r->ctx);
    if (r->ctx.IsDone()) return false;
  }
}

void StreamingStage::emitStreamingResult(const streamingRequestRef& r, const std::string& status,
                                   const gateway::AIResponse* response) {
  if (!r || !ctx_.emitEvent) return;
  nlohmann::json body = nullptr;
  if (response) {
    base::JsonWriter w;
    gateway::WriteJson(w, *response);
    if (auto bytes = w.Finish()) body = base::ParseJson(*bytes);
    if (body.is_discarded()) body = nullptr;
  }
  core_.emit("streaming-result", nlohmann::json{{"request_id", r->id},
                                                   {"question", r->question},
                                                   {"profile_id", r->profileID},
                                                   {"ordinal", r->ordinal},
                                                   {"status", status},
                                                   {"response", body}});
}

base::Error StreamingStage::CancelStreamingRequest(const std::string& requestID) {
  streamingCoordinatorRef c = streamingCoordinator();
  streamingRequestRef found;
  EngineState s;
  uint64_t revision;
  {
    std::lock_guard cl(c->mu);
    for (const auto& [ordinal, r] : c->requests) {
      if (r->id == requestID) {
        found = r;
        break;
      }
    }
    if (!found) return base::Error::New("streaming request is no longer available");
    found->cancel();
    c->fireChangedLocked();
    s = found->state;
    revision = found->stateRevision;
  }
  releaseStreamingStateRevision(s, revision);
  emitStreamingResult(found, "cancelled", nullptr);
  expireSupersededStreamingQuestions();
  return {};
}

void StreamingStage::cancelStreamingActions() {
  if (!speech_->streamingEnabled()) return;
  streamingCoordinatorRef c = streamingCoordinator();
  {
    std::lock_guard cl(c->mu);
    streamingRequestRef armed;
    if (auto q = c->questions.find(c->spokenQuestion); q != c->questions.end()) {
      armed = q->second.request;
    }
    for (const auto& [ordinal, r] : c->requests) {
      if (r == armed) continue;
      r->actionInterrupted = true;
      if (r->lane == kStreamingLaneAction) r->cancel();
    }
    c->fireChangedLocked();
    response_->executionOwner()->cancelCurrent();
  }
  expireSupersededStreamingQuestions();
}

void StreamingStage::cancelAllStreamingRequests() {
  streamingCoordinatorRef c;
  {
    std::shared_lock lk(locks_.mu);
    c = streamingCoord;
  }
  if (!c) {
    response_->executionOwner()->cancelCurrent();
    return;
  }
  std::vector<StreamingQuestion> ended;
  EngineState s = EngineState::kIdle;
  uint64_t revision = 0;
  {
    std::lock_guard cl(c->mu);
    for (const auto& [ordinal, r] : c->requests) {
      r->cancel();
      if (r->stateRevision > revision) {
        revision = r->stateRevision;
        s = r->state;
      }
    }
    for (auto& [id, q] : c->questions) {
      q.request->cancel();
      q.view.Status = "cancelled";
      ended.push_back(q.view);
    }
    c->requests.clear();
    c->questions.clear();
    c->spokenQuestion.clear();
    c->fireChangedLocked();
  }
  {
    std::lock_guard tl(streamingTimersMu);
    for (auto& t : streamingQuestionTimers) t.Stop();
    streamingQuestionTimers.clear();
  }
  releaseStreamingStateRevision(s, revision);
  response_->executionOwner()->cancelCurrent();
  speech_->CancelSpeech();
  for (const auto& q : ended) emitStreamingQuestion(q, "cancelled");
}

void StreamingStage::cancelRemoteStreamingRequest(const std::string& requestID) {
  std::shared_ptr<gateway::Client> client = core_.GetGateway();
  auto* remote = dynamic_cast<streamingSessionGateway*>(client.get());
  if (!remote) return;
  run_.tasks.Go([client, remote, requestID] {
    base::CancelableContext limit = base::WithTimeout(base::Context::Background(), kRemoteCancelLimit);
    static_cast<void>(remote->CancelStreamingRequest(limit.ctx, requestID));
    limit.cancel();
  });
}

void StreamingStage::invalidateStreamingSession() {
  std::shared_ptr<gateway::Client> client = core_.GetGateway();
  if (auto* remote = dynamic_cast<streamingSessionGateway*>(client.get())) {
    remote->InvalidateStreamingSession();
  }
}

void StreamingStage::replaceRejectedStreamingTurn(const naturalCommandRef& op,
                                            const std::string& commandID) {
  if (!op || !op->streaming) return;
  streamingCoordinatorRef c = streamingCoordinator();
  streamingRequestRef next;
  {
    std::lock_guard cl(c->mu);
    const streamingRequestRef old = op->streaming;
    next = std::make_shared<streamingRequest>();
    next->id = commandID;
    next->ordinal = old->ordinal;
    next->ctx = old->ctx;
    next->cancel = old->cancel;
    next->transportCancel = old->transportCancel;
    next->operation = op;
    next->question = old->question;
    next->profileID = old->profileID;
    next->lane = old->lane;
    next->state = old->state;
    next->stateRevision = old->stateRevision;
    // The old record no longer owns the revision: only the new one releases it.
    old->stateRevision = 0;
    op->streaming = next;
    c->requests[next->ordinal] = next;
    c->fireChangedLocked();
  }
  startStreamingRequestWatcher(next, true);
}

std::string StreamingStage::speakStreamingCopy(const naturalCommandRef& op,
                                              const std::string& key) {
  const std::string text = speech_->commandSpokenCopy(key);
  if (text.empty() || !op || !op->streaming) return text;
  TTSRequest r;
  r.Text = text;
  speech_->speakRequest(response_->operationSpeechRequest(op, std::move(r)));
  return text;
}

StreamingStage::streamingSystemResolve StreamingStage::beginStreamingSystemResolve(
    const std::string& transcript, gatewayResolveAuthority authority) {
  streamingSystemResolve out;
  out.authority = authority;
  if (!speech_->streamingEnabled()) return out;
  auto op = std::make_shared<naturalCommandOperation>();
  op->CommandID = base::NewUUID().value_or("");
  op->Authority = authority;
  op->startedAt = resolution_->nowForOutcome();
  if (!prepareStreamingOperation(transcript, op)) {
    base::CancelableContext refused = base::WithCancel(base::Context::Background());
    refused.cancel();
    out.ctx = refused.ctx;
    out.started = true;
    return out;
  }
  if (!op->streaming) return out;
  routeStreamingRequest(op->streaming, kStreamingLaneAction);
  auto [ctx, sequence] = beginStreamingResolve(op->streaming);
  out.ctx = ctx;
  out.sequence = sequence;
  out.started = true;
  out.authority.streamingOperation = op;
  return out;
}

}  // namespace ombrel::engine
