#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/route_peer.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A focus-capture handler with every capability; its answers are set by the test.
class FakeSniper final : public SniperHandler,
                         public SniperOverlaySelection,
                         public SniperPromptState,
                         public SniperPromptCapture,
                         public sniperCanceler {
 public:
  void HandleDoublePress(bool useText, std::span<const uint8_t> prompt) override {
    Add(std::string("press:") + (useText ? "text:" : "default:") +
        std::string(prompt.begin(), prompt.end()));
  }
  bool ConfirmSelection() override {
    Add("confirm");
    return true;
  }
  bool SelectionActive() override { return selectionActive; }
  bool AwaitingPrompt() override { return awaitingPrompt; }
  std::string CaptureMode() override { return mode; }
  void FinishPromptCapture() override { Add("finish"); }
  void Cancel() override { Add("cancel"); }

  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

  std::atomic<bool> selectionActive{false}, awaitingPrompt{false};
  std::string mode = " Overlay ";

 private:
  void Add(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Only the main interface: every capability takes its fallback.
class BareSniper final : public SniperHandler {
 public:
  void HandleDoublePress(bool useText, std::span<const uint8_t> prompt) override {
    calls.push_back(std::string(useText ? "text:" : "default:") +
                    std::string(prompt.begin(), prompt.end()));
  }
  std::vector<std::string> calls;
};

class SniperTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    route = std::make_unique<PipelineRouteTestPeer>(*pipeline);
    pipeline->SetSniperHandler(handler);
    pipeline->SetSniperModes(true, false);
  }
  std::shared_ptr<FakeSniper> handler = std::make_shared<FakeSniper>();
  std::unique_ptr<PipelineRouteTestPeer> route;
};

TEST_F(SniperTest, PressChangesNothingWhenOffOrWithoutHandler) {
  pipeline->SetSniperModes(false, false);
  pipeline->TriggerSniperPress();
  pipeline->SetSniperModes(true, false);
  pipeline->SetSniperHandler(nullptr);
  pipeline->TriggerSniperPress();
  EXPECT_THAT(handler->Calls(), ElementsAre("cancel"));  // from turning the mode off
  EXPECT_FALSE(route->Sniper().armed);
  EXPECT_EQ(route->CompositeGeneration(), 0u);
}

TEST_F(SniperTest, OverlayPressOpensTheOverlayAndHoldsProfilePTT) {
  pipeline->TriggerSniperPress();
  EXPECT_THAT(handler->Calls(), ElementsAre("press:text:"));
  auto ctx = route->Sniper();
  EXPECT_TRUE(ctx.armed && ctx.pending && ctx.followUp && ctx.promptPressed && ctx.doublePress);
  EXPECT_FALSE(ctx.submit);
  EXPECT_EQ(ctx.source, "profile");
  EXPECT_TRUE(peer->Flags().profilePTTPressed);
  EXPECT_TRUE(route->TakeSpeechCancel());
  EXPECT_EQ(route->CompositeGeneration(), 1u);
  pipeline->TriggerSniperRelease();
  EXPECT_FALSE(peer->Flags().profilePTTPressed);
  // The recording's transcript becomes the question.
  handler->awaitingPrompt = true;
  EXPECT_TRUE(route->SniperCapture(" what is that ship "));
  EXPECT_THAT(handler->Calls(), ElementsAre("press:text:", "press:text:what is that ship"));
  EXPECT_FALSE(route->Sniper().armed);
}

TEST_F(SniperTest, QuickCapturePressAsksAtOnceAndHoldsNothing) {
  handler->mode = "quick-capture";
  pipeline->TriggerSniperPress();
  EXPECT_THAT(handler->Calls(), ElementsAre("press:default:"));
  EXPECT_FALSE(route->Sniper().armed);
  EXPECT_FALSE(peer->Flags().profilePTTPressed);
  EXPECT_FALSE(route->TakeSpeechCancel());
}

TEST_F(SniperTest, PressWithOpenSelectionConfirmsItWithTheQuestion) {
  handler->selectionActive = true;
  handler->awaitingPrompt = true;
  pipeline->TriggerSniperPress();
  EXPECT_THAT(handler->Calls(), IsEmpty());  // the question comes with the transcript
  EXPECT_TRUE(route->Sniper().submit);
  EXPECT_TRUE(route->SniperCapture("how far"));
  EXPECT_THAT(handler->Calls(), ElementsAre("press:text:how far", "confirm"));
}

TEST_F(SniperTest, EmptyTranscriptWhileAwaitingConfirmsNothing) {
  handler->selectionActive = true;
  handler->awaitingPrompt = true;
  pipeline->TriggerSniperPress();
  EXPECT_TRUE(route->SniperCapture(""));
  EXPECT_THAT(handler->Calls(), IsEmpty());
}

TEST_F(SniperTest, EmptyTranscriptLetsAWaitingHandlerFinishWithoutAQuestion) {
  handler->awaitingPrompt = true;
  pipeline->TriggerSniperPress();
  EXPECT_TRUE(route->SniperCapture(""));
  EXPECT_THAT(handler->Calls(), ElementsAre("finish"));
  auto ctx = route->Sniper();
  EXPECT_TRUE(ctx.armed);
  EXPECT_FALSE(ctx.pending);
  EXPECT_FALSE(route->SniperCapture("later words"));  // not pending: routed as usual
}

TEST_F(SniperTest, OverlayNoLongerWaitingDropsTheQuestion) {
  route->ArmSniper(true, false);
  EXPECT_TRUE(route->SniperCapture("what is that"));
  EXPECT_THAT(handler->Calls(), IsEmpty());
  EXPECT_FALSE(route->Sniper().armed);
}

TEST_F(SniperTest, UnarmedContextDoesNotConsume) {
  EXPECT_FALSE(route->SniperCapture("open the map"));
  EXPECT_THAT(handler->Calls(), IsEmpty());
}

TEST_F(SniperTest, ReleaseWithoutRecording) {
  // Not follow-up, overlay: the release asks for the default question.
  route->ArmSniper(false, false);
  route->SniperRelease(parts.clock.Now() - std::chrono::milliseconds(1));  // an earlier press
  EXPECT_TRUE(route->Sniper().armed);
  route->SniperRelease(parts.clock.Now());
  EXPECT_THAT(handler->Calls(), ElementsAre("press:default:"));
  EXPECT_FALSE(route->Sniper().armed);
  // Follow-up with a submit and a handler no longer waiting: the selection is confirmed.
  route->ArmSniper(true, true);
  route->SniperRelease(parts.clock.Now());
  EXPECT_THAT(handler->Calls(), ElementsAre("press:default:", "confirm"));
  // Follow-up while the handler waits: stays armed, the handler finishes the prompt.
  handler->awaitingPrompt = true;
  route->ArmSniper(true, false);
  route->SniperRelease(parts.clock.Now());
  EXPECT_THAT(handler->Calls(), ElementsAre("press:default:", "confirm", "finish"));
  EXPECT_TRUE(route->Sniper().armed);
  EXPECT_FALSE(route->Sniper().pending);
}

TEST_F(SniperTest, TurningTheModeOffCancelsAndClears) {
  pipeline->TriggerSniperPress();
  pipeline->SetSniperModes(false, false);
  EXPECT_THAT(handler->Calls(), ElementsAre("press:text:", "cancel"));
  auto ctx = route->Sniper();
  EXPECT_FALSE(ctx.armed || ctx.pending || ctx.followUp || ctx.promptPressed || ctx.doublePress);
}

TEST_F(SniperTest, HandlerWithoutCapabilitiesTakesTheFallbacks) {
  auto bare = std::make_shared<BareSniper>();
  pipeline->SetSniperHandler(bare);
  // No capture mode: not an overlay, so a press is a quick capture.
  pipeline->TriggerSniperPress();
  EXPECT_THAT(bare->calls, ElementsAre("default:"));
  EXPECT_FALSE(route->Sniper().armed);
  // An armed context still delivers a spoken question; an empty one asks nothing.
  route->ArmSniper(false, false);
  EXPECT_TRUE(route->SniperCapture("status"));
  route->ArmSniper(true, false);
  EXPECT_TRUE(route->SniperCapture(""));
  EXPECT_THAT(bare->calls, ElementsAre("default:", "text:status"));
  pipeline->SetSniperModes(false, false);  // no Cancel to call
  EXPECT_FALSE(route->Sniper().armed);
}

TEST_F(SniperTest, SniperPressCountsAsTheProfileWakeWord) {
  ASSERT_TRUE(pipeline->SetWakeWords("", "jet").ok());
  pipeline->TriggerSniperPress();
  EXPECT_TRUE(route->WakeActivated());
}

}  // namespace
}  // namespace ombrel::engine
