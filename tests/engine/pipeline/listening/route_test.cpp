#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/route_peer.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RouteRecorder;

// A sniper handler that only records questions.
class RecordingSniper final : public SniperHandler {
 public:
  explicit RecordingSniper(RouteRecorder& r) : r_(r) {}
  void HandleDoublePress(bool useText, std::span<const uint8_t> prompt) override {
    r_.Add(std::string("sniper:") + (useText ? "" : "default:") +
           std::string(prompt.begin(), prompt.end()));
  }

 private:
  RouteRecorder& r_;
};

class RouteTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    route = std::make_unique<PipelineRouteTestPeer>(*pipeline);
    pipeline->SetSpeechRoutingHandoffs(rec.Handoffs());
    pipeline->ResumeListeningSilently();
  }
  std::string State() { return std::string(EngineStateName(pipeline->GetState().State)); }

  RouteRecorder rec;
  std::unique_ptr<PipelineRouteTestPeer> route;
};

// The end-to-end path: queued speech events through the running controller.
TEST_F(RouteTest, WakePhraseIsStrippedBeforeTheNaturalCommand) {
  ASSERT_TRUE(pipeline->SetWakeWords("computer", "").ok());
  ASSERT_TRUE(pipeline->Start().ok());
  route->Enqueue(speechEvent{speechEventType::kSpeechStarted, {}});
  route->Enqueue(speechEvent{speechEventType::kSpeechEnded, route->Capture("Computer, open the map.")});
  ASSERT_TRUE(testing::EventuallyTrue([&] { return !rec.Calls().empty(); }));
  EXPECT_THAT(rec.Calls(), ElementsAre("natural:open the map."));
  EXPECT_EQ(parts.events.Count("ombrel:first-voice-detected"), 1u);
  EXPECT_THAT(parts.events.States(), ::testing::IsSupersetOf({"recording", "processing"}));
  ASSERT_TRUE(pipeline->Stop().ok());
}

enum class Consumer { kTest, kOnboarding, kSystemChat, kSniper, kClarification, kConfirmation,
                      kSequence };

struct OrderCase {
  std::string name;
  std::set<Consumer> waiting;
  std::vector<std::string> routes;  // what the hand-offs saw
  bool onboardingTranscript = false;
  std::string sequenceReply = {};
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class RouteOrderTest : public RouteTest, public ::testing::WithParamInterface<OrderCase> {};

// Each waiting consumer takes the utterance ahead of every later one.
TEST_P(RouteOrderTest, FirstWaitingConsumerTakesTheUtterance) {
  const OrderCase& c = GetParam();
  auto has = [&](Consumer k) { return c.waiting.count(k) > 0; };
  if (has(Consumer::kSystemChat)) {
    ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  }
  if (has(Consumer::kOnboarding)) {
    ASSERT_TRUE(pipeline->BeginOnboardingCapture().ok());
  }
  if (has(Consumer::kTest)) route->SetTestMode(true, 3);
  if (has(Consumer::kSniper)) {
    pipeline->SetSniperHandler(std::make_shared<RecordingSniper>(rec));
    pipeline->SetSniperModes(true, false);
    route->ArmSniper(false, false);
  }
  rec.clarificationWaiting = has(Consumer::kClarification);
  if (has(Consumer::kSequence)) route->SetSequenceConfirming();
  if (has(Consumer::kConfirmation)) peer->SetState(EngineState::kConfirming);

  speechCapture capture =
      route->Capture("Open the map", has(Consumer::kSystemChat) ? "system_chat" : "profile");
  if (has(Consumer::kTest)) capture.testGeneration = 3;
  route->SpeechEnd(capture);

  EXPECT_EQ(rec.Routes(), c.routes);
  EXPECT_EQ(parts.events.Count("ombrel:onboarding-transcript"), c.onboardingTranscript ? 1u : 0u);
  EXPECT_EQ(route->TakeSequenceReply().value_or(""), c.sequenceReply);
}

INSTANTIATE_TEST_SUITE_P(
    Order, RouteOrderTest,
    ::testing::Values(
        OrderCase{"test_mode",
                  {Consumer::kTest, Consumer::kOnboarding, Consumer::kSniper,
                   Consumer::kClarification, Consumer::kConfirmation, Consumer::kSequence},
                  {"test:open the map:prof:3:tok"}},
        OrderCase{"onboarding",
                  {Consumer::kOnboarding, Consumer::kSniper, Consumer::kClarification,
                   Consumer::kConfirmation, Consumer::kSequence},
                  {},
                  true},
        // Clarifications and sequence steps wait for profile speech only.
        OrderCase{"system_chat",
                  {Consumer::kSystemChat, Consumer::kClarification, Consumer::kSequence},
                  {"system:system_chat:open the map"}},
        OrderCase{"sniper",
                  {Consumer::kSniper, Consumer::kClarification, Consumer::kConfirmation,
                   Consumer::kSequence},
                  {"sniper:open the map"}},
        OrderCase{"clarification",
                  {Consumer::kClarification, Consumer::kConfirmation, Consumer::kSequence},
                  {"clarify:open the map"}},
        OrderCase{"confirmation",
                  {Consumer::kConfirmation, Consumer::kSequence},
                  {"speak:please_say_yes_or_no"}},
        OrderCase{"sequence", {Consumer::kSequence}, {}, false, "open the map"},
        OrderCase{"natural", {}, {"natural:open the map"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(RouteTest, SequenceStepGetsTheDecisionOrTheText) {
  route->SetSequenceConfirming();
  const uint64_t rev = peer->SetState(EngineState::kProcessing);
  ASSERT_NE(rev, 0u);
  route->SpeechEnd(route->Capture("yes"));
  EXPECT_EQ(route->TakeSequenceReply(), "confirm");
  EXPECT_EQ(State(), "listening");
  route->SpeechEnd(route->Capture("Skip Ahead"));
  EXPECT_EQ(route->TakeSequenceReply(), "skip ahead");
  EXPECT_THAT(rec.Routes(), IsEmpty());
}

TEST_F(RouteTest, AlwaysConfirmAnswers) {
  peer->SetState(EngineState::kConfirming);
  route->SpeechEnd(route->Capture("yes"));
  EXPECT_EQ(route->TakeConfirmReply(), true);
  EXPECT_TRUE(route->TakeSpeechCancel());
  route->SpeechEnd(route->Capture("cancel"));
  EXPECT_EQ(route->TakeConfirmReply(), false);
  // The assistant's own speech does not answer an always-confirm question.
  route->SpeechEnd(route->Capture("yes", "system_ptt"));
  EXPECT_FALSE(route->TakeConfirmReply().has_value());
  EXPECT_THAT(rec.Routes(), IsEmpty());
  EXPECT_EQ(State(), "confirming");
}

TEST_F(RouteTest, PendingSystemActionIsAnsweredBySystemSpeechOnly) {
  rec.pending = {true, false, "Delete the profile?"};
  peer->SetState(EngineState::kConfirming);
  route->SpeechEnd(route->Capture("yes"));
  route->SpeechEnd(route->Capture("system yes", "system_wake"));
  EXPECT_THAT(rec.Routes(), ElementsAre("prompt:Delete the profile?", "pending-answer:system yes"));
  rec.Clear();
  rec.pending = {false, true, ""};
  route->SpeechEnd(route->Capture("yes", "system_wake"));
  EXPECT_THAT(rec.Routes(), ElementsAre("error:pending_system_action_expired"));
  EXPECT_EQ(State(), "listening");
}

TEST_F(RouteTest, TestModeTakesOneUtteranceOfItsGeneration) {
  route->SetTestMode(true, 5);
  speechCapture old = route->Capture("lights");
  old.testGeneration = 4;
  route->SpeechEnd(old);
  EXPECT_THAT(rec.Routes(), IsEmpty());
  speechCapture c = route->Capture("lights");
  c.testGeneration = 5;
  route->SpeechEnd(c);
  route->SpeechEnd(c);
  EXPECT_THAT(rec.Routes(), ElementsAre("test:lights:prof:5:tok"));
  EXPECT_EQ(State(), "listening");
  // After test mode ends, a capture recorded during it is dropped too.
  route->SetTestMode(false, 5);
  route->SpeechEnd(c);
  EXPECT_EQ(rec.Routes().size(), 1u);
}

TEST_F(RouteTest, QuickReactAnnouncementDropsTheUtterance) {
  peer->SetState(EngineState::kQuickReactAnnouncing);
  route->SpeechStart();
  route->SpeechEnd(route->Capture("fire"));
  EXPECT_THAT(rec.Routes(), IsEmpty());
  EXPECT_EQ(State(), "quick_react_announcing");
  EXPECT_EQ(parts.events.Count("ombrel:first-voice-detected"), 1u);
}

TEST_F(RouteTest, CancellationDuringTheRecordingSkipsProcessing) {
  speechCapture c = route->Capture("fire");
  peer->BumpCompositeGeneration();
  parts.events.Clear();
  route->SpeechEnd(c);
  EXPECT_THAT(rec.Routes(), ElementsAre("natural:fire"));
  EXPECT_EQ(rec.lastCapture.processingStateRevision, 0u);
  EXPECT_THAT(parts.events.States(), IsEmpty());
}

TEST_F(RouteTest, NaturalCommandOwnsTheProcessingRevision) {
  route->SpeechEnd(route->Capture("fire"));
  EXPECT_EQ(State(), "processing");
  EXPECT_EQ(rec.lastCapture.processingStateRevision, peer->Revision());
}

TEST_F(RouteTest, WakePhraseAloneOpensAFollowUpWindow) {
  ASSERT_TRUE(pipeline->SetWakeWords("computer", "").ok());
  route->SetWakeActivation("system");
  route->SpeechStart();
  route->SpeechEnd(route->Capture("Computer."));
  EXPECT_THAT(rec.Routes(), IsEmpty());
  EXPECT_EQ(State(), "listening");
  EXPECT_FALSE(route->TakeRearm());  // the activation carries over into the window
  EXPECT_EQ(route->FollowUpUntil(), parts.clock.Now() + std::chrono::seconds(2));
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(testing::EventuallyTrue([&] { return !route->WakeActivated(); }));
  EXPECT_EQ(route->FollowUpUntil(), base::MonoTime{});
}

TEST_F(RouteTest, SpeechStartTakesTheFollowUpWindowOver) {
  ASSERT_TRUE(pipeline->SetWakeWords("computer", "").ok());
  route->SetWakeActivation("system");
  route->SpeechEnd(route->Capture("computer"));
  route->SpeechStart();
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(State(), "recording");
  EXPECT_TRUE(route->WakeActivated());
}

TEST_F(RouteTest, WakePhraseAloneWhileConfirmingAsksForYesOrNo) {
  ASSERT_TRUE(pipeline->SetWakeWords("computer", "").ok());
  peer->SetState(EngineState::kConfirming);
  route->SpeechEnd(route->Capture("computer"));
  EXPECT_THAT(rec.Routes(), ElementsAre("speak:please_say_yes_or_no"));
  EXPECT_EQ(State(), "confirming");
}

}  // namespace
}  // namespace ombrel::engine
