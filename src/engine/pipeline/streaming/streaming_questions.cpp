// Clarification questions of streaming requests: a "clarification_required" answer is held as
// a pending question (shown, spoken, expiring within 60 s), answered by the next utterance once
// armed or through the UI, and then resolved as a new request in the question's place. The
// coordinator lock guards the question table and the armed mark; events, speech, remote
// cancels and the answer's resolve run after it is released.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_set>

#include "base/formats/bounded_json.h"
#include "base/time/time.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/streaming/streaming_stage.h"

namespace ombrel::engine {
namespace {

constexpr auto kQuestionLongestLife = std::chrono::seconds(60);
constexpr auto kAnswerRequestLife = std::chrono::seconds(100);
constexpr size_t kMaxQuestionIDBytes = 128;
constexpr size_t kMaxQuestionBytes = 2000;
constexpr size_t kMaxChoices = 8;
constexpr size_t kMaxChoiceLabelBytes = 500;
constexpr size_t kMaxAnswerBytes = 1000;

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

// A raw JSON member that holds something: not absent, blank, null or an empty object/array.
bool rawHasEntries(const std::string& raw) {
  if (blank(raw)) return false;
  nlohmann::json j = base::ParseJson(raw);
  if (j.is_discarded()) return true;
  if (j.is_null()) return false;
  return !(j.is_structured() && j.empty());
}

bool asksForNothingElse(const gateway::AIResponse& r) {
  const std::string commands(base::TrimUnicodeSpace(r.Commands));
  return (commands.empty() || commands == "null") && !r.NewRule && !r.Lookup && !r.InverseRule &&
         !r.TTSSeed && r.TTSVariants.empty() && !r.ConfirmationRequired && blank(r.ActionID) &&
         !rawHasEntries(r.Draft) && !rawHasEntries(r.Arguments) && blank(r.EnrichmentToken);
}

bool choicesValid(const std::vector<gateway::ClarificationChoice>& choices) {
  if (choices.size() > kMaxChoices) return false;
  std::unordered_set<std::string> ids;
  for (const auto& c : choices) {
    if (blank(c.ID) || c.ID.size() > kMaxQuestionIDBytes) return false;
    if (blank(c.Label) || c.Label.size() > kMaxChoiceLabelBytes) return false;
    if (!ids.insert(c.ID).second) return false;
  }
  return true;
}

nlohmann::json questionJson(const StreamingQuestion& q) {
  nlohmann::json j = {{"request_id", q.RequestID}, {"clarification_id", q.ClarificationID},
                      {"question", q.Question}};
  if (!q.Choices.empty()) {
    nlohmann::json choices = nlohmann::json::array();
    for (const auto& c : q.Choices) choices.push_back({{"id", c.ID}, {"label", c.Label}});
    j["choices"] = std::move(choices);
  }
  j["expires_at"] = q.ExpiresAt;
  j["round"] = q.Round;
  j["profile_id"] = q.ProfileID;
  j["ordinal"] = q.Ordinal;
  j["status"] = q.Status;
  return j;
}

}  // namespace

bool StreamingStage::holdStreamingClarification(const naturalCommandRef& op,
                                          const gateway::AIResponse& response) {
  if (!op || !op->streaming || !response.Clarification) return false;
  const gateway::ResolveClarification& q = *response.Clarification;
  const base::WallTime now = ctx_.clock.WallNow();
  if (!q.LocalExpiresAt) return false;
  const base::WallTime localExpiry = q.LocalExpiresAt->ToTimePoint();
  if (localExpiry <= now) return false;
  if (q.Round != 1 && q.Round != 2) return false;
  if (blank(q.ID) || q.ID.size() > kMaxQuestionIDBytes) return false;
  if (blank(q.Question) || q.Question.size() > kMaxQuestionBytes) return false;
  if (!asksForNothingElse(response) || !choicesValid(q.Choices)) return false;

  const streamingRequestRef r = op->streaming;
  streamingCoordinatorRef c = streamingCoordinator();
  const base::WallTime expires =
      std::min(localExpiry, now + std::chrono::duration_cast<base::WallTime::duration>(
                                      kQuestionLongestLife));
  StreamingQuestion view;
  {
    std::lock_guard cl(c->mu);
    if (!c->enabled || c->questions.size() >= kStreamingMaxPendingQuestions || r->ctx.IsDone()) {
      return false;
    }
    view.RequestID = r->id;
    view.ClarificationID = q.ID;
    view.Question = q.Question;
    view.Choices = q.Choices;
    view.ExpiresAt = base::FormatRFC3339(
        base::Time::FromTimePoint(std::chrono::floor<std::chrono::seconds>(expires)).UTC());
    view.Round = q.Round;
    view.ProfileID = r->profileID;
    view.Ordinal = r->ordinal;
    view.Status = "pending";
    r->terminal = true;
    c->questions[q.ID] = streamingPendingQuestion{view, r, expires};
    c->fireChangedLocked();
  }
  emitStreamingQuestion(view, "pending");
  speech_->streamingQuestionSpeech(q.Question, r->id, r->ctx, op->fillerQualification,
                                  op->CommandID);
  std::shared_ptr<CallbackGate> gate = run_.callbackGate;
  base::Timer timer = ctx_.clock.AfterFunc(
      std::chrono::duration_cast<std::chrono::nanoseconds>(expires - now),
      [this, gate] { CallbackGate::Run(gate, [this] { expireSupersededStreamingQuestions(); }); });
  {
    std::lock_guard tl(streamingTimersMu);
    streamingQuestionTimers.push_back(std::move(timer));
  }
  return true;
}

void StreamingStage::emitStreamingQuestion(const StreamingQuestion& question,
                                     const std::string& status) {
  StreamingQuestion q = question;
  q.Status = status;
  if (status == "cancelled" || status == "expired") cancelRemoteStreamingRequest(q.RequestID);
  if (ctx_.emitEvent) core_.emit("streaming-question", questionJson(q));
}

std::vector<StreamingQuestion> StreamingStage::PendingStreamingQuestions() {
  expireSupersededStreamingQuestions();
  streamingCoordinatorRef c = streamingCoordinator();
  std::vector<StreamingQuestion> out;
  {
    std::lock_guard cl(c->mu);
    for (const auto& [id, q] : c->questions) out.push_back(q.view);
  }
  std::stable_sort(out.begin(), out.end(), [](const StreamingQuestion& a, const StreamingQuestion& b) {
    return a.Ordinal < b.Ordinal;
  });
  return out;
}

base::Error StreamingStage::ArmStreamingClarification(const std::string& clarificationID) {
  expireSupersededStreamingQuestions();
  if (listening_->currentPipelineState() == EngineState::kConfirming) {
    return base::Error::New("safety confirmation is in progress");
  }
  streamingCoordinatorRef c = streamingCoordinator();
  std::lock_guard cl(c->mu);
  if (!c->enabled || !c->questions.contains(clarificationID)) {
    return base::Error::New("question is no longer available");
  }
  c->spokenQuestion = clarificationID;
  return {};
}

bool StreamingStage::routeStreamingClarificationAnswer(const std::string& transcript) {
  if (!speech_->streamingEnabled()) return false;
  EngineState noted;
  uint64_t revision;
  {
    std::shared_lock lk(locks_.mu);
    noted = run_.state;
    revision = run_.stateRevision;
  }
  if (noted == EngineState::kConfirming) return false;
  streamingCoordinatorRef c = streamingCoordinator();
  std::string armed;
  {
    std::lock_guard cl(c->mu);
    if (!c->enabled) return false;
    armed = c->spokenQuestion;
  }
  if (armed.empty()) return false;
  if (SubmitStreamingClarification(armed, transcript) && ctx_.emitEvent) {
    core_.emit("streaming-result",
                  nlohmann::json{{"status", "failed"}, {"clarification_id", armed}});
  }
  if (noted != EngineState::kConfirming && noted != EngineState::kIdle) {
    core_.transitionStateRevision(revision, noted, EngineState::kListening, {});
  }
  return true;
}

base::Error StreamingStage::SubmitStreamingClarification(const std::string& clarificationID,
                                                   const std::string& answer) {
  const std::string trimmed(base::TrimUnicodeSpace(answer));
  if (trimmed.empty() || trimmed.size() > kMaxAnswerBytes || !base::IsValidUtf8(trimmed)) {
    return base::Error::New(
        "clarification answer must contain between 1 and 1000 valid UTF-8 bytes");
  }
  expireSupersededStreamingQuestions();
  streamingCoordinatorRef c = streamingCoordinator();
  streamingPendingQuestion q;
  naturalCommandRef asked;
  {
    std::lock_guard cl(c->mu);
    auto it = c->questions.find(clarificationID);
    if (!c->enabled || it == c->questions.end()) {
      return base::Error::New("question is no longer available");
    }
    q = it->second;
    asked = q.request->operation;
    c->questions.erase(it);
    if (c->spokenQuestion == clarificationID) c->spokenQuestion.clear();
    c->fireChangedLocked();
  }
  if (!asked || !resolution_->gatewayResolveAuthorityStillCurrent(asked->Authority)) {
    q.request->cancel();
    return base::Error::New("question authority changed");
  }

  auto op = std::make_shared<naturalCommandOperation>();
  op->CommandID = base::NewUUID().value_or("");
  op->Authority = asked->Authority;
  op->Authority.compositeCancellationGeneration = ctx_.compositeCancellationGeneration.load();
  op->Authority.compositeCancellationScoped = false;
  op->Authority.execution.reset();
  op->Authority.streamingOperation.reset();
  op->speechLocale = asked->speechLocale;
  op->responseLocale = asked->responseLocale;
  op->spoken = asked->spoken;
  op->lookupCapability = asked->lookupCapability;
  op->startedAt = resolution_->nowForOutcome();

  base::CancelableContext life = base::WithTimeout(run_.stopCh.ctx, kAnswerRequestLife);
  auto next = std::make_shared<streamingRequest>();
  next->id = op->CommandID;
  next->ordinal = q.request->ordinal;
  next->ctx = life.ctx;
  next->cancel = life.cancel;
  next->operation = op;
  next->question = q.request->question;
  next->profileID = q.request->profileID;
  next->clarificationID = clarificationID;
  next->clarificationAnswer = trimmed;
  op->streaming = next;
  {
    std::lock_guard cl(c->mu);
    next->lane = q.request->lane;
    next->request = q.request->request;
    const bool superseded = q.request->lane == kStreamingLaneAction &&
                            q.request->ordinal != c->latestAction;
    if (!c->enabled || q.request->ctx.IsDone() || superseded) {
      life.cancel();
      return base::Error::New("question was superseded");
    }
    c->requests[next->ordinal] = next;
    c->fireChangedLocked();
  }
  startStreamingRequestWatcher(next, false);
  q.request->cancel();
  emitStreamingQuestion(q.view, "answered");
  const std::string transcript = next->question;
  run_.tasks.Go([this, transcript, op] {
    resolution_->resolveViaGatewayForOperation(transcript, op);
    resolution_->finishStreamingResolve(op);  // also when the resolve never opened its slot
  });
  return {};
}

base::Error StreamingStage::CancelStreamingClarification(const std::string& clarificationID) {
  streamingCoordinatorRef c = streamingCoordinator();
  StreamingQuestion view;
  {
    std::lock_guard cl(c->mu);
    auto it = c->questions.find(clarificationID);
    if (it == c->questions.end()) return base::Error::New("question is no longer available");
    view = it->second.view;
    it->second.request->cancel();
    c->questions.erase(it);
    if (c->spokenQuestion == clarificationID) c->spokenQuestion.clear();
    c->fireChangedLocked();
  }
  emitStreamingQuestion(view, "cancelled");
  return {};
}

void StreamingStage::expireSupersededStreamingQuestions() {
  streamingCoordinatorRef c = streamingCoordinator();
  const base::WallTime now = ctx_.clock.WallNow();
  std::vector<StreamingQuestion> expired;
  {
    std::lock_guard cl(c->mu);
    for (auto it = c->questions.begin(); it != c->questions.end();) {
      const streamingRequestRef& r = it->second.request;
      const bool superseded = r->lane == kStreamingLaneAction && r->ordinal != c->latestAction;
      if (it->second.expires > now && !r->ctx.IsDone() && !superseded) {
        ++it;
        continue;
      }
      r->cancel();
      expired.push_back(it->second.view);
      if (c->spokenQuestion == it->first) c->spokenQuestion.clear();
      it = c->questions.erase(it);
    }
    if (!expired.empty()) c->fireChangedLocked();
  }
  for (const auto& q : expired) emitStreamingQuestion(q, "expired");
}

bool StreamingStage::answersStreamingClarification(const naturalCommandRef& op) {
  if (!op || !op->streaming) return false;
  streamingCoordinatorRef c = streamingCoordinator();
  std::lock_guard cl(c->mu);
  return !op->streaming->clarificationID.empty();
}

}  // namespace ombrel::engine
