// Streaming sessions in the pipeline: admission of at most 8 live requests, the ordering of
// actions, which request moves the engine state, switching streaming off, and the
// clarification questions the gateway asks (hold rules, arming, answers, expiry).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "base/time/fake_clock.h"
#include "base/time/time.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/resolution/resolution_peer.h"
#include "engine/pipeline/streaming/streaming_peer.h"

namespace ombrel::engine {
namespace {

using namespace std::chrono_literals;
using testing::EventuallyTrue;

class StreamingTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    streaming = std::make_unique<PipelineStreamingPeer>(*pipeline);
    PipelineResolutionPeer(*pipeline).SetProfile();
    pipeline->SetStreamingResponsesEnabled(true);
  }
  void TearDown() override {
    pipeline->SetStreamingResponsesEnabled(false);
    streaming.reset();
    PipelineTest::TearDown();
  }

  naturalCommandRef Prepare(const std::string& text = "fire") {
    streaming->SetState(EngineState::kProcessing);
    return streaming->Prepare(text);
  }

  // A clarification answer as the streaming session hands it over.
  gateway::AIResponse Clarification(const std::string& id = "q1",
                                    std::chrono::seconds localLife = 300s) {
    gateway::AIResponse r;
    r.Type = "clarification_required";
    gateway::ResolveClarification c;
    c.ID = id;
    c.Question = "Which target?";
    c.Round = 1;
    c.Choices = {{"left", "The left one"}, {"right", "The right one"}};
    c.LocalExpiresAt = base::Time::FromTimePoint(parts.clock.WallNow() + localLife);
    r.Clarification = c;
    return r;
  }

  std::vector<nlohmann::json> Questions(const std::string& status) {
    std::vector<nlohmann::json> out;
    for (const auto& q : parts.events.Payloads("streaming-question")) {
      if (q.at("status") == status) out.push_back(q);
    }
    return out;
  }

  std::unique_ptr<PipelineStreamingPeer> streaming;
};

TEST_F(StreamingTest, AtMostEightLiveRequests) {
  std::vector<naturalCommandRef> live;
  for (int i = 0; i < 8; ++i) {
    live.push_back(Prepare());
    ASSERT_TRUE(live.back() && live.back()->streaming) << i;
    EXPECT_EQ(live.back()->streaming->ordinal, static_cast<uint64_t>(i + 1));
  }
  // The operation's "processing" moved into its request.
  EXPECT_EQ(live.back()->processingStateRevision, 0u);
  EXPECT_NE(live.back()->streaming->stateRevision, 0u);

  EXPECT_EQ(Prepare("ninth"), nullptr);
  auto refused = parts.events.Payloads("streaming-result");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at("question"), "ninth");
  EXPECT_EQ(refused[0].at("profile_id"), "prof");
  EXPECT_EQ(refused[0].at("status"), "failed");
  EXPECT_FALSE(refused[0].at("request_id").get<std::string>().empty());
  EXPECT_EQ(refused[0].at("error"),
            (nlohmann::json{{"code", "queue_full"},
                            {"message", "Too many pending requests; wait for a response or cancel one."}}));

  // A finished action stays registered but takes no place; a finished lookup leaves.
  ASSERT_TRUE(streaming->Route(live[0], "action"));
  streaming->Finish(live[0]);
  EXPECT_NE(streaming->Registered(1), nullptr);
  ASSERT_TRUE(streaming->Route(live[1], "lookup"));
  streaming->Finish(live[1]);
  EXPECT_EQ(streaming->Registered(2), nullptr);
  auto admitted = Prepare("next");
  ASSERT_TRUE(admitted && admitted->streaming);
  EXPECT_EQ(admitted->streaming->ordinal, 9u);
  ASSERT_TRUE(Prepare("and one more"));
  EXPECT_EQ(Prepare("too many again"), nullptr);
}

TEST_F(StreamingTest, OffMeansNoRequest) {
  pipeline->SetStreamingResponsesEnabled(false);
  auto op = Prepare();
  ASSERT_TRUE(op);
  EXPECT_EQ(op->streaming, nullptr);
  EXPECT_NE(op->processingStateRevision, 0u);
}

// An older action waits while a newer request is unrouted; the newer one's lane decides.
TEST_F(StreamingTest, OlderActionWaitsForNewerRouting) {
  struct Case {
    std::string newerLane;
    bool olderRuns;
  } cases[] = {{"lookup", true}, {"communication", true}, {"action", false}, {"unknown", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newerLane);
    auto older = Prepare("older");
    auto newer = Prepare("newer");
    ASSERT_TRUE(streaming->Route(older, "action"));
    auto allowed = std::async(std::launch::async, [&] { return streaming->ActionAllowed(older); });
    EXPECT_EQ(allowed.wait_for(20ms), std::future_status::timeout);  // still waiting
    ASSERT_TRUE(streaming->Route(newer, c.newerLane));
    EXPECT_EQ(allowed.get(), c.olderRuns);
    EXPECT_EQ(older->streaming->ctx.IsDone(), !c.olderRuns);
    streaming->Finish(older);
    streaming->Finish(newer);
    older->streaming->cancel();
    newer->streaming->cancel();
  }
}

TEST_F(StreamingTest, ActionAfterANewerActionIsCancelledAtOnce) {
  auto older = Prepare("older");
  auto newer = Prepare("newer");
  ASSERT_TRUE(streaming->Route(newer, "action"));
  EXPECT_FALSE(streaming->Route(older, "action"));
  EXPECT_TRUE(older->streaming->ctx.IsDone());
  EXPECT_TRUE(streaming->ActionAllowed(newer));
  // Without a streaming request nothing is ordered.
  EXPECT_TRUE(streaming->ActionAllowed(std::make_shared<naturalCommandOperation>()));
}

// The execution lease follows the ordering: a newer action stops the older one's execution.
TEST_F(StreamingTest, NewerActionStopsTheOlderExecution) {
  auto older = Prepare("older");
  auto lease = streaming->Lease(older);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->ordinal(), 1u);
  EXPECT_EQ(streaming->Lane(older->streaming), "action");
  auto newer = Prepare("newer");
  ASSERT_TRUE(streaming->Route(newer, "action"));
  EXPECT_FALSE(lease->allowed());
  lease->finish();
  EXPECT_EQ(streaming->Lease(older), nullptr);
  auto next = streaming->Lease(newer);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ordinal(), 2u);
  next->finish();
}

// A press or a capture change stops actions; replies in flight go on but may no longer act.
TEST_F(StreamingTest, CancellingActionsSparesReplies) {
  auto action = Prepare("action");
  auto reply = Prepare("reply");
  ASSERT_TRUE(streaming->Route(action, "action"));
  ASSERT_TRUE(streaming->Route(reply, "communication"));
  streaming->CancelPendingWork();
  EXPECT_TRUE(action->streaming->ctx.IsDone());
  EXPECT_FALSE(reply->streaming->ctx.IsDone());
  EXPECT_FALSE(streaming->Route(reply, "action"));
  EXPECT_TRUE(reply->streaming->ctx.IsDone());
}

// A resend under a new command ID keeps the request's place, context and lane.
TEST_F(StreamingTest, ResentCommandKeepsItsPlace) {
  auto op = Prepare();
  ASSERT_TRUE(streaming->Route(op, "communication"));
  const streamingRequestRef before = op->streaming;
  streaming->Replace(op, "resent-id");
  ASSERT_NE(op->streaming, before);
  EXPECT_EQ(streaming->Registered(1), op->streaming);
  EXPECT_EQ(op->streaming->lane, "communication");
  before->cancel();  // the shared context: the new record ends with it
  EXPECT_TRUE(op->streaming->ctx.IsDone());
  streaming->Result(op, "failed");
  EXPECT_EQ(parts.events.Payloads("streaming-result").back().at("request_id"), "resent-id");
}

TEST_F(StreamingTest, SystemRequestsAreActionsAtOnce) {
  auto older = Prepare("older");
  ASSERT_TRUE(streaming->Route(older, "action"));
  auto started = streaming->SystemResolve("open the map");
  ASSERT_TRUE(started.started);
  EXPECT_EQ(started.sequence, 2u | (uint64_t{1} << 63));
  EXPECT_FALSE(started.ctx.IsDone());
  ASSERT_TRUE(started.authority.streamingOperation);
  EXPECT_TRUE(older->streaming->ctx.IsDone());  // superseded by the newer action
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(Prepare()) << i;
  auto full = streaming->SystemResolve("one too many");
  EXPECT_TRUE(full.started);
  EXPECT_TRUE(full.ctx.IsDone());
  EXPECT_EQ(full.sequence, 0u);
  pipeline->SetStreamingResponsesEnabled(false);
  EXPECT_FALSE(streaming->SystemResolve("off").started);
}

TEST_F(StreamingTest, OnlyTheNewestRequestMovesTheState) {
  auto older = Prepare("older");
  auto newer = Prepare("newer");
  streaming->SetStateFor(older, EngineState::kSpeaking);
  EXPECT_EQ(streaming->State(), EngineState::kProcessing);
  streaming->SetStateFor(newer, EngineState::kSpeaking);
  EXPECT_EQ(streaming->State(), EngineState::kSpeaking);
  // Recording, confirming and idle belong to others.
  streaming->SetState(EngineState::kRecording);
  streaming->SetStateFor(newer, EngineState::kListening);
  EXPECT_EQ(streaming->State(), EngineState::kRecording);
}

// A composite of a streaming command enters "executing" only while its request still owns the
// engine state it last moved, and the request then owns "executing".
TEST_F(StreamingTest, CompositeEntersExecutingOnlyForTheRequestThatOwnsTheState) {
  auto older = Prepare("older");
  auto newer = Prepare("newer");
  streaming->SetStateFor(newer, EngineState::kSpeaking);
  EXPECT_EQ(streaming->BeginComposite(older), 0u);  // the newer request moved the state since
  EXPECT_EQ(streaming->State(), EngineState::kSpeaking);

  const uint64_t revision = streaming->BeginComposite(newer);
  ASSERT_NE(revision, 0u);
  EXPECT_EQ(streaming->State(), EngineState::kExecuting);
  EXPECT_EQ(newer->streaming->state, EngineState::kExecuting);
  EXPECT_EQ(newer->streaming->stateRevision, revision);

  ASSERT_FALSE(pipeline->CancelStreamingRequest(newer->streaming->id));
  EXPECT_EQ(streaming->State(), EngineState::kListening);
  EXPECT_EQ(streaming->BeginComposite(newer), 0u);  // an ended request begins nothing
}

// The request owns the revision it moved the state to; when it ends, that state is released.
TEST_F(StreamingTest, EndedRequestReleasesTheStateItOwns) {
  auto op = Prepare();
  streaming->SetStateFor(op, EngineState::kExecuting);
  ASSERT_EQ(streaming->State(), EngineState::kExecuting);
  EXPECT_EQ(op->streaming->state, EngineState::kExecuting);
  ASSERT_FALSE(pipeline->CancelStreamingRequest(op->streaming->id));
  EXPECT_EQ(streaming->State(), EngineState::kListening);
  auto results = parts.events.Payloads("streaming-result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("status"), "cancelled");
  EXPECT_EQ(results[0].at("ordinal"), 1);
  EXPECT_TRUE(results[0].at("response").is_null());
  EXPECT_TRUE(EventuallyTrue([&] { return streaming->Registered(1) == nullptr; }));
  EXPECT_EQ(pipeline->CancelStreamingRequest(op->streaming->id).Message(),
            "streaming request is no longer available");
}

TEST_F(StreamingTest, SwitchingOffCancelsRequestsAndQuestions) {
  auto op = Prepare();
  ASSERT_TRUE(streaming->Hold(op, Clarification()));
  ASSERT_FALSE(pipeline->ArmStreamingClarification("q1"));
  auto other = Prepare("other");

  pipeline->SetStreamingResponsesEnabled(false);
  EXPECT_TRUE(op->streaming->ctx.IsDone());
  EXPECT_TRUE(other->streaming->ctx.IsDone());
  EXPECT_EQ(Questions("cancelled").size(), 1u);
  EXPECT_TRUE(pipeline->PendingStreamingQuestions().empty());
  EXPECT_FALSE(streaming->SpokenAnswer("the left one"));
  pipeline->SetStreamingResponsesEnabled(true);
}

// --- Clarification questions ---

// The reply to a streaming command belongs to its request; an answer to a question teaches
// nothing, whatever the gateway allows.
TEST_F(StreamingTest, ClarificationAnswerRepliesUnderItsRequestAndLearnsNothing) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "answer to a question" : "plain request");
    auto op = Prepare();
    if (answer) op->streaming->clarificationID = "q1";
    gateway::AIResponse r;
    r.Type = "communication";
    r.TTSText = "Left it is";
    r.LearningAllowed = true;
    r.NewRule = gateway::NewRule{};
    streaming->Dispatch(op, r);

    EXPECT_EQ(r.NewRule.has_value(), !answer);
    EXPECT_EQ(static_cast<bool>(r.LearningAllowed), !answer);
    std::optional<TTSRequest> spoken = streaming->NextSpeech();
    ASSERT_TRUE(spoken.has_value());
    EXPECT_EQ(spoken->Text, "Left it is");
    EXPECT_EQ(spoken->RequestID, op->streaming->id);
    EXPECT_EQ(spoken->SpeechPriority, 1);
    ASSERT_FALSE(pipeline->CancelStreamingRequest(op->streaming->id));
    EXPECT_TRUE(spoken->RequestContext.IsDone());  // dropped with its request
  }
}

// An always-confirm question of a streaming command belongs to its request: the prompt and the
// cancel copy carry the request, the state it enters is the request's, and its end ends them.
TEST_F(StreamingTest, ConfirmationFollowsItsRequest) {
  pipeline->SetAlwaysConfirmActions({"fire"});
  for (bool cancelRequest : {false, true}) {
    SCOPED_TRACE(cancelRequest ? "request cancelled" : "no answer");
    auto op = Prepare();
    auto confirmed = std::async(std::launch::async, [&] { return streaming->Confirm("fire", op); });
    ASSERT_TRUE(EventuallyTrue([&] { return streaming->State() == EngineState::kConfirming; }));
    EXPECT_EQ(op->streaming->stateRevision, streaming->Revision());
    std::optional<TTSRequest> prompt;
    ASSERT_TRUE(EventuallyTrue([&] { return (prompt = streaming->NextSpeech()).has_value(); }));
    EXPECT_EQ(prompt->Text, "Please confirm");
    EXPECT_EQ(prompt->RequestID, op->streaming->id);
    EXPECT_EQ(prompt->SpeechPriority, 2);
    if (cancelRequest) {
      ASSERT_FALSE(pipeline->CancelStreamingRequest(op->streaming->id));
      EXPECT_FALSE(confirmed.get());
      EXPECT_TRUE(prompt->RequestContext.IsDone());
      EXPECT_FALSE(streaming->NextSpeech().has_value());  // nothing is said
    } else {
      ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
      parts.clock.Advance(10s);
      EXPECT_FALSE(confirmed.get());
      std::optional<TTSRequest> canceled = streaming->NextSpeech();
      ASSERT_TRUE(canceled.has_value());
      EXPECT_EQ(canceled->Text, "Canceled");
      EXPECT_EQ(canceled->RequestID, op->streaming->id);
      EXPECT_EQ(canceled->SpeechPriority, 1);
      EXPECT_EQ(op->streaming->state, EngineState::kListening);
    }
    EXPECT_EQ(streaming->State(), EngineState::kListening);
  }
}

TEST_F(StreamingTest, HeldQuestionIsShownListedAndSpoken) {
  ASSERT_TRUE(streaming->SpokenAnswerRoutedByController());
  auto first = Prepare("first");
  auto second = Prepare("second");
  ASSERT_TRUE(streaming->Hold(second, Clarification("q2")));
  ASSERT_TRUE(streaming->Hold(first, Clarification("q1")));
  auto pending = Questions("pending");
  ASSERT_EQ(pending.size(), 2u);
  const auto& shown = pending[1];
  EXPECT_EQ(shown.at("request_id"), first->streaming->id);
  EXPECT_EQ(shown.at("clarification_id"), "q1");
  EXPECT_EQ(shown.at("question"), "Which target?");
  EXPECT_EQ(shown.at("choices"), (nlohmann::json::parse(
                                     R"([{"id":"left","label":"The left one"},{"id":"right","label":"The right one"}])")));
  EXPECT_EQ(shown.at("round"), 1);
  EXPECT_EQ(shown.at("profile_id"), "prof");
  EXPECT_EQ(shown.at("ordinal"), 1);
  // Held at most 60 s, written in whole seconds.
  const auto held = base::Time::FromTimePoint(std::chrono::floor<std::chrono::seconds>(
      parts.clock.WallNow() + 60s));
  EXPECT_EQ(shown.at("expires_at"), base::FormatRFC3339(held.UTC()));

  auto listed = pipeline->PendingStreamingQuestions();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ClarificationID, "q1");  // oldest ordinal first
  EXPECT_EQ(listed[1].ClarificationID, "q2");
  // A request holding a question no longer counts as live.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(Prepare()) << i;
}

TEST_F(StreamingTest, QuestionsThatBreakTheRulesAreNotHeld) {
  struct Case {
    std::string name;
    std::function<void(gateway::AIResponse&)> spoil;
  } cases[] = {
      {"round 3", [](auto& r) { r.Clarification->Round = 3; }},
      {"blank id", [](auto& r) { r.Clarification->ID = "  "; }},
      {"long id", [](auto& r) { r.Clarification->ID = std::string(129, 'q'); }},
      {"blank question", [](auto& r) { r.Clarification->Question = ""; }},
      {"nine choices", [](auto& r) {
         r.Clarification->Choices.clear();
         for (int i = 0; i < 9; ++i) r.Clarification->Choices.push_back({std::to_string(i), "x"});
       }},
      {"duplicate choice", [](auto& r) { r.Clarification->Choices[1].ID = "left"; }},
      {"blank label", [](auto& r) { r.Clarification->Choices[0].Label = " "; }},
      {"expired", [](auto& r) { r.Clarification->LocalExpiresAt = base::Time::FromTimePoint(
                                    std::chrono::system_clock::time_point{}); }},
      {"also an action", [](auto& r) { r.ActionID = "jump"; }},
      {"also commands", [](auto& r) { r.Commands = R"([{"action_id":"jump"}])"; }},
      {"also arguments", [](auto& r) { r.Arguments = R"({"n":1})"; }},
  };
  auto op = Prepare();
  for (const auto& c : cases) {
    gateway::AIResponse r = Clarification();
    c.spoil(r);
    EXPECT_FALSE(streaming->Hold(op, r)) << c.name;
  }
  EXPECT_FALSE(streaming->Hold(std::make_shared<naturalCommandOperation>(), Clarification()));
  EXPECT_EQ(parts.events.Count("streaming-question"), 0u);
  gateway::AIResponse nullCommands = Clarification();
  nullCommands.Commands = "null";
  EXPECT_TRUE(streaming->Hold(op, nullCommands));
}

TEST_F(StreamingTest, QuestionExpiresWithinSixtySeconds) {
  auto op = Prepare();
  ASSERT_TRUE(streaming->Hold(op, Clarification("q1", 300s)));
  parts.clock.Advance(59s);
  EXPECT_EQ(pipeline->PendingStreamingQuestions().size(), 1u);
  parts.clock.Advance(1s);
  ASSERT_TRUE(EventuallyTrue([&] { return Questions("expired").size() == 1; }));
  EXPECT_EQ(Questions("expired")[0].at("clarification_id"), "q1");
  EXPECT_TRUE(op->streaming->ctx.IsDone());
  EXPECT_TRUE(pipeline->PendingStreamingQuestions().empty());
  EXPECT_EQ(pipeline->SubmitStreamingClarification("q1", "left").Message(),
            "question is no longer available");
}

TEST_F(StreamingTest, QuestionOfAnActionExpiresWhenANewerActionRoutes) {
  auto op = Prepare();
  ASSERT_TRUE(streaming->Route(op, "action"));
  ASSERT_TRUE(streaming->Hold(op, Clarification()));
  auto newer = Prepare("newer");
  ASSERT_TRUE(streaming->Route(newer, "action"));
  EXPECT_EQ(Questions("expired").size(), 1u);
}

TEST_F(StreamingTest, ArmedQuestionTakesTheNextUtterance) {
  auto op = Prepare("shoot it");
  ASSERT_TRUE(streaming->Hold(op, Clarification()));
  EXPECT_FALSE(streaming->SpokenAnswer("not armed yet"));
  EXPECT_EQ(pipeline->ArmStreamingClarification("nope").Message(), "question is no longer available");

  // While a safety confirmation runs, questions neither arm nor take speech.
  ASSERT_FALSE(pipeline->ArmStreamingClarification("q1"));
  streaming->SetState(EngineState::kConfirming);
  EXPECT_EQ(pipeline->ArmStreamingClarification("q1").Message(), "safety confirmation is in progress");
  EXPECT_FALSE(streaming->SpokenAnswer("the left one"));

  streaming->SetState(EngineState::kProcessing);
  EXPECT_TRUE(streaming->SpokenAnswer("the left one"));
  EXPECT_EQ(streaming->State(), EngineState::kListening);
  auto answered = Questions("answered");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].at("clarification_id"), "q1");
  EXPECT_TRUE(op->streaming->ctx.IsDone());
  streaming->WaitTasks();
}

TEST_F(StreamingTest, AnswerRules) {
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {std::string(1000, 'a'), ""},
      {"  " + std::string(1000, 'a') + "  ", ""},
      {std::string(1001, 'a'), "clarification answer must contain between 1 and 1000 valid UTF-8 bytes"},
      {"   ", "clarification answer must contain between 1 and 1000 valid UTF-8 bytes"},
      {"\xff", "clarification answer must contain between 1 and 1000 valid UTF-8 bytes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.size());
    auto op = Prepare();
    const std::string id = "q" + std::to_string(++n);
    ASSERT_TRUE(streaming->Hold(op, Clarification(id)));
    EXPECT_EQ(pipeline->SubmitStreamingClarification(id, c.answer).Message(), c.error);
    // A refused answer changes nothing: the question still waits.
    EXPECT_EQ(pipeline->PendingStreamingQuestions().size(), c.error.empty() ? 0u : 1u);
    if (!c.error.empty()) {
      ASSERT_FALSE(pipeline->CancelStreamingClarification(id));
    }
  }
  EXPECT_EQ(Questions("cancelled").size(), 3u);
  EXPECT_EQ(pipeline->CancelStreamingClarification("q1").Message(), "question is no longer available");
}

// A spoken answer that cannot be submitted is still used up as an answer.
TEST_F(StreamingTest, FailedSpokenAnswerIsReportedNotRun) {
  auto op = Prepare();
  ASSERT_TRUE(streaming->Hold(op, Clarification()));
  ASSERT_FALSE(pipeline->ArmStreamingClarification("q1"));
  EXPECT_TRUE(streaming->SpokenAnswer(std::string(1001, 'a')));
  auto results = parts.events.Payloads("streaming-result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (nlohmann::json{{"status", "failed"}, {"clarification_id", "q1"}}));
}

TEST_F(StreamingTest, AnswerToASupersededQuestionIsRefused) {
  auto op = Prepare();
  ASSERT_TRUE(streaming->Hold(op, Clarification()));
  op->Authority.compositeCancellationScoped = true;
  op->Authority.compositeCancellationGeneration += 100;  // the command's authority is stale
  EXPECT_EQ(pipeline->SubmitStreamingClarification("q1", "left").Message(),
            "question authority changed");
  EXPECT_TRUE(op->streaming->ctx.IsDone());
}

}  // namespace
}  // namespace ombrel::engine
