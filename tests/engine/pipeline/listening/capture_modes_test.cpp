#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/route_peer.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RouteRecorder;

class CaptureModesTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    route = std::make_unique<PipelineRouteTestPeer>(*pipeline);
    pipeline->SetSpeechRoutingHandoffs(rec.Handoffs());
    pipeline->ResumeListeningSilently();
  }
  std::string State() { return std::string(EngineStateName(pipeline->GetState().State)); }
  std::vector<nlohmann::json> ChatEvents() {
    return parts.events.Payloads("ombrel:system-chat-capture");
  }

  RouteRecorder rec;
  std::unique_ptr<PipelineRouteTestPeer> route;
};

TEST_F(CaptureModesTest, SystemChatWindowRefusesASecondCapture) {
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  base::Error second = pipeline->BeginSystemChatCapture();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.Message(), "voice capture in progress, please wait");
  EXPECT_THAT(ChatEvents(), ElementsAre(nlohmann::json{{"active", true}}));
  EXPECT_TRUE(route->WakeActivated());  // the window counts as a heard system wake word
  EXPECT_TRUE(route->TakeSpeechCancel());
}

TEST_F(CaptureModesTest, SystemChatRefusedWhileBusy) {
  peer->SetState(EngineState::kSpeaking);
  base::Error err = pipeline->BeginSystemChatCapture();
  EXPECT_EQ(err.Message(), "voice capture in progress, please wait");
  EXPECT_FALSE(route->SystemChatOpen());
  EXPECT_THAT(ChatEvents(), IsEmpty());
}

TEST_F(CaptureModesTest, SilentWindowExpiresAfterEightSeconds) {
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(std::chrono::milliseconds(7999));
  EXPECT_TRUE(route->SystemChatOpen());
  parts.clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(parts.events.WaitFor("ombrel:system-chat-capture", 2));
  EXPECT_EQ(ChatEvents().back(), (nlohmann::json{{"active", false}}));
  EXPECT_FALSE(route->SystemChatOpen());
  EXPECT_FALSE(route->WakeActivated());
  EXPECT_TRUE(route->TakeRearm());
  EXPECT_EQ(State(), "listening");
}

TEST_F(CaptureModesTest, WindowWithARecordingOutlivesItsDeadline) {
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(std::chrono::milliseconds(7900));
  route->SetSystemChatRecording();
  route->SpeechStart();
  parts.clock.Advance(std::chrono::seconds(5));
  EXPECT_FALSE(pipeline->Stop());  // joins the expiry task: it has made its decision
  EXPECT_TRUE(route->SystemChatOpen());
  EXPECT_EQ(ChatEvents().size(), 1u);
}

TEST_F(CaptureModesTest, SystemChatUtteranceGoesToItsOwner) {
  rec.SetOwner("chat-1");
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  route->SetSystemChatRecording();
  route->SpeechEnd(route->Capture("System what is my volume", "system_chat"));
  EXPECT_THAT(rec.Calls(), ElementsAre("turn:voice:chat-1:system what is my volume",
                                       "system:system_chat:system what is my volume"));
  EXPECT_EQ(ChatEvents().back(), (nlohmann::json{{"active", false}}));
  EXPECT_FALSE(route->SystemChatOpen());
}

struct DropCase {
  std::string name;
  bool cancel, changeOwner, cancelWork;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
class SystemChatDropTest : public CaptureModesTest,
                           public ::testing::WithParamInterface<DropCase> {};

// A window cancelled during its recording, whose chat owner changed, or whose authority was
// invalidated drops its utterance and returns to listening.
TEST_P(SystemChatDropTest, UtteranceIsDropped) {
  const DropCase& c = GetParam();
  rec.SetOwner("chat-1");
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  route->SetSystemChatRecording();
  route->SpeechStart();
  speechCapture capture = route->Capture("what is my volume", "system_chat");
  if (c.cancel) pipeline->CancelSystemChatCapture();
  if (c.changeOwner) rec.SetOwner("chat-2");
  if (c.cancelWork) peer->BumpCompositeGeneration();
  const size_t eventsBefore = ChatEvents().size();
  route->SpeechEnd(capture);
  EXPECT_THAT(rec.Calls(), IsEmpty());
  EXPECT_EQ(State(), "listening");
  // A cancelled window already said {"active": false}; it is not repeated.
  EXPECT_EQ(ChatEvents().size(), eventsBefore + (c.cancel ? 0u : 1u));
  EXPECT_FALSE(route->SystemChatOpen());
}

INSTANTIATE_TEST_SUITE_P(Drops, SystemChatDropTest,
                         ::testing::Values(DropCase{"cancelled", true, false, false},
                                           DropCase{"owner_changed", false, true, false},
                                           DropCase{"authority_changed", false, false, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CaptureModesTest, CancelWithoutRecordingClosesAtOnce) {
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());
  pipeline->CancelSystemChatCapture();
  EXPECT_THAT(ChatEvents(), ElementsAre(nlohmann::json{{"active", true}},
                                        nlohmann::json{{"active", false}}));
  EXPECT_FALSE(route->WakeActivated());
  EXPECT_TRUE(route->TakeRearm());
  parts.clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(pipeline->BeginSystemChatCapture().ok());  // a new window may open
  // The old window's expiry does not close the new one.
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(2));
  parts.clock.Advance(std::chrono::seconds(7));
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));  // the new window's task still waits
  EXPECT_TRUE(route->SystemChatOpen());
  parts.clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(parts.events.WaitFor("ombrel:system-chat-capture", 4));
  EXPECT_FALSE(route->SystemChatOpen());
}

TEST_F(CaptureModesTest, OnboardingWithNothingSaidReportsAnEmptyTranscript) {
  ASSERT_TRUE(pipeline->BeginOnboardingCapture().ok());
  EXPECT_TRUE(peer->Flags().systemPTTEnabled);
  EXPECT_TRUE(peer->Flags().systemPTTPressed);
  pipeline->StopOnboardingCapture();
  EXPECT_FALSE(peer->Flags().systemPTTPressed);
  // The forced finalisation after the release delay reports that nothing was heard.
  EXPECT_TRUE(route->OnboardingNothingHeard());
  EXPECT_THAT(parts.events.Payloads("ombrel:onboarding-transcript"),
              ElementsAre(nlohmann::json{{"transcript", ""}, {"confidence", 0}}));
  EXPECT_FALSE(route->OnboardingActive());
  EXPECT_THAT(rec.Calls(), IsEmpty());
  EXPECT_EQ(State(), "listening");
}

TEST_F(CaptureModesTest, OnboardingTranscriptIsCleanedAndKeepsItsConfidence) {
  auto telemetry = std::make_shared<testing::FakeTelemetry>();
  pipeline->SetTelemetry(telemetry);
  ASSERT_TRUE(pipeline->PrepareOnboardingCapture().ok());
  ASSERT_TRUE(pipeline->BeginOnboardingCapture().ok());
  route->SpeechEnd(route->Capture("  She Shields UP ", "system_ptt"));
  auto payloads = parts.events.Payloads("ombrel:onboarding-transcript");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["transcript"], "shields up");
  EXPECT_FLOAT_EQ(payloads[0]["confidence"].get<float>(), 0.75f);
  for (const auto& [name, meta] : telemetry->events()) {
    EXPECT_NE(name, "Transcription Complete");
    EXPECT_NE(name, "Transcript Normalized");
  }
}

TEST_F(CaptureModesTest, OnboardingPrepareAndBeginRules) {
  EXPECT_TRUE(pipeline->PrepareOnboardingCapture().ok());
  EXPECT_TRUE(pipeline->PrepareOnboardingCapture().ok());  // twice is fine
  EXPECT_FALSE(peer->Flags().systemPTTPressed);            // prepared holds the audio back
  EXPECT_TRUE(peer->Flags().systemPTTEnabled);
  EXPECT_TRUE(pipeline->BeginOnboardingCapture().ok());
  EXPECT_EQ(pipeline->PrepareOnboardingCapture().Message(),
            "onboarding voice capture is already active");
  EXPECT_EQ(pipeline->BeginOnboardingCapture().Message(),
            "onboarding voice capture is already active");
  pipeline->CancelOnboardingCapture();
  EXPECT_FALSE(route->OnboardingActive());
  EXPECT_TRUE(pipeline->BeginOnboardingCapture().ok());  // without a prepare
  peer->SetState(EngineState::kProcessing);
  EXPECT_EQ(pipeline->BeginOnboardingCapture().Message(),
            "voice capture in progress, please wait");
}

TEST_F(CaptureModesTest, OnboardingCancelledWhileRecordingSwallowsTheTranscript) {
  ASSERT_TRUE(pipeline->BeginOnboardingCapture().ok());
  route->SpeechStart();
  ASSERT_EQ(State(), "recording");
  pipeline->CancelOnboardingCapture();
  EXPECT_TRUE(route->OnboardingActive());  // kept to swallow the utterance
  route->SpeechEnd(route->Capture("hello there", "system_ptt"));
  EXPECT_EQ(parts.events.Count("ombrel:onboarding-transcript"), 0u);
  EXPECT_THAT(rec.Calls(), IsEmpty());
  EXPECT_FALSE(route->OnboardingActive());
}

}  // namespace
}  // namespace ombrel::engine
