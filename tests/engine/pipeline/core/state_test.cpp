#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/fakes/pipeline_fixture.h"

namespace ombrel::engine {
namespace {

using testing::PipelineTest;
class PipelineStateTest : public PipelineTest {};
using ::testing::ElementsAre;

TEST_F(PipelineStateTest, FreshPipelineIsIdleWithModelsLoaded) {
  VoiceEngineState s = pipeline->GetState();
  EXPECT_EQ(s.State, EngineState::kIdle);
  EXPECT_TRUE(s.ModelsLoaded);
  EXPECT_EQ(s.InputWarning, "");
  EXPECT_EQ(peer->Revision(), 0u);
}

TEST_F(PipelineStateTest, EveryChangeGetsANewRevisionAndAnEvent) {
  uint64_t a = peer->SetState(EngineState::kListening);
  uint64_t b = peer->SetState(EngineState::kListening);
  EXPECT_EQ(b, a + 1);
  auto payloads = parts.events.Payloads("ombrel:engine-state");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].at("state"), "listening");
  EXPECT_TRUE(payloads[0].at("modelsLoaded"));
  EXPECT_FALSE(payloads[0].contains("inputWarning"));
  for (const char* key : {"audioLevel", "partialText", "finalText", "activeProfileId"}) {
    EXPECT_TRUE(payloads[0].contains(key)) << key;
  }
}

TEST_F(PipelineStateTest, EngineStatePayloadCarriesAnInputWarning) {
  peer->SetInputWarning("no_sound");
  peer->SetState(EngineState::kListening);
  auto payloads = parts.events.Payloads("ombrel:engine-state");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].at("inputWarning"), "no_sound");
  EXPECT_EQ(pipeline->GetState().InputWarning, "no_sound");
}

// After Stop every change is refused: the engine stays "idle" and nothing is published.
TEST_F(PipelineStateTest, ChangesAfterStopAreRefused) {
  ASSERT_TRUE(pipeline->Start().ok());
  uint64_t processing = peer->SetState(EngineState::kProcessing);
  ASSERT_NE(processing, 0u);
  ASSERT_TRUE(pipeline->Stop().ok());
  parts.events.Clear();

  EXPECT_EQ(peer->SetState(EngineState::kListening), 0u);
  EXPECT_FALSE(peer->Transition(peer->Revision(), EngineState::kIdle, EngineState::kListening));
  peer->ReleaseProcessing(processing);
  pipeline->ResumeListeningSilently();

  EXPECT_EQ(pipeline->GetState().State, EngineState::kIdle);
  EXPECT_EQ(parts.events.Count("ombrel:engine-state"), 0u);
}

TEST_F(PipelineStateTest, FencedTransitionsNeedTheCurrentRevision) {
  EXPECT_FALSE(peer->Transition(0, EngineState::kIdle, EngineState::kListening));

  uint64_t mine = peer->SetState(EngineState::kProcessing);
  EXPECT_TRUE(peer->ProcessingCurrent(mine));
  EXPECT_TRUE(peer->ProcessingCurrent(0));  // not fenced
  uint64_t newer = peer->SetState(EngineState::kProcessing);
  EXPECT_FALSE(peer->ProcessingCurrent(mine));

  // The task that lost the state can no longer move it.
  peer->ReleaseProcessing(mine);
  EXPECT_FALSE(peer->Transition(mine, EngineState::kProcessing, EngineState::kSpeaking));
  EXPECT_EQ(pipeline->GetState().State, EngineState::kProcessing);
  EXPECT_EQ(peer->Revision(), newer);

  peer->ReleaseProcessing(newer);
  EXPECT_EQ(pipeline->GetState().State, EngineState::kListening);
  EXPECT_EQ(peer->Revision(), newer + 1);
  // The expected state must match too.
  EXPECT_FALSE(peer->Transition(newer + 1, EngineState::kProcessing, EngineState::kIdle));
}

TEST_F(PipelineStateTest, CompositeScopedAuthorityIsRefusedAfterACompositeCancel) {
  uint64_t rev = peer->SetState(EngineState::kExecuting);
  gatewayResolveAuthority scoped;
  scoped.compositeCancellationScoped = true;
  scoped.compositeCancellationGeneration = peer->CompositeGeneration();
  gatewayResolveAuthority unscoped;
  peer->BumpCompositeGeneration();
  EXPECT_FALSE(
      peer->Transition(rev, EngineState::kExecuting, EngineState::kListening, {unscoped, scoped}));
  EXPECT_EQ(pipeline->GetState().State, EngineState::kExecuting);
  // An authority without the scope is not checked.
  EXPECT_TRUE(peer->Transition(rev, EngineState::kExecuting, EngineState::kListening, {unscoped}));
}

struct RearmCase {
  const char* name;
  EngineState from;
  bool gating;
  bool followUpOpen;
  bool rearmed;
};

TEST_F(PipelineStateTest, ReturningToListeningReArmsTheWakeWord) {
  const RearmCase cases[] = {
      {"after speaking", EngineState::kSpeaking, true, false, true},
      {"after processing", EngineState::kProcessing, true, false, true},
      {"from idle", EngineState::kIdle, true, false, false},
      {"from listening", EngineState::kListening, true, false, false},
      {"inside the follow-up window", EngineState::kSpeaking, true, true, false},
      {"without gating", EngineState::kSpeaking, false, false, false},
  };
  for (const RearmCase& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline->SetKWSActive(c.gating);
    peer->SetState(c.from);
    peer->TakeRearm();
    // The follow-up window: a heard wake word and a deadline still ahead.
    peer->SetFollowUp(c.followUpOpen, c.followUpOpen ? parts.clock.Now() + std::chrono::seconds(2)
                                                     : base::MonoTime{});
    peer->SetState(EngineState::kListening);
    EXPECT_EQ(peer->TakeRearm(), c.rearmed);
  }
}

TEST_F(PipelineStateTest, ResumeListeningSilentlyOnlyLeavesIdle) {
  pipeline->ResumeListeningSilently();
  EXPECT_EQ(pipeline->GetState().State, EngineState::kListening);
  peer->SetState(EngineState::kSpeaking);
  pipeline->ResumeListeningSilently();
  EXPECT_EQ(pipeline->GetState().State, EngineState::kSpeaking);
  EXPECT_THAT(parts.events.States(), ElementsAre("listening", "speaking"));
}

}  // namespace
}  // namespace ombrel::engine
