// The filler-qualification harness: arming, binding, the answer gate and its release test,
// cancellation by the normal routes, expiry, and the bounded event log.
#include <gtest/gtest.h>

#include <future>

#include "base/time/fake_clock.h"
#include "engine/fakes/speech_pipeline_fixture.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"

namespace ombrel::engine::testing {
namespace {

const std::string kCommand = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const std::string kNext = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class FillerQualificationTest : public ::testing::Test {
 protected:
  std::vector<std::string> Phases() {
    std::vector<std::string> out;
    for (const auto& e : harness->Snapshot().Events) out.push_back(e.Phase);
    return out;
  }
  base::FakeClock clock;
  std::shared_ptr<FillerQualification> harness = NewFillerQualification("run-1", clock);
};

TEST_F(FillerQualificationTest, ArmingAndItsRefusals) {
  auto [armed, err] = harness->Arm("answer-before-filler");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(armed.State, "armed");
  ASSERT_EQ(armed.Events.size(), 1u);
  EXPECT_EQ(armed.Events[0].Sequence, 1u);
  EXPECT_EQ(armed.Events[0].Phase, "armed");
  EXPECT_FALSE(armed.CanRelease);

  EXPECT_EQ(harness->Arm("nonsense").second.Message(),
            "filler qualification unavailable or invalid mode");
  EXPECT_EQ(NewFillerQualification("", clock)->Arm("cancel").second.Message(),
            "filler qualification unavailable or invalid mode");
  ASSERT_TRUE(harness->bind(kCommand));
  EXPECT_EQ(harness->Arm("cancel").second.Message(), "filler qualification already armed");
}

TEST_F(FillerQualificationTest, BindRefusesNonUUIDsAndUnarmedRuns) {
  EXPECT_EQ(harness->bind(kCommand), nullptr);  // not armed
  harness->Arm("cancel");
  const auto before = harness->Snapshot();
  EXPECT_EQ(harness->bind("not-a-uuid"), nullptr);
  EXPECT_EQ(harness->Snapshot().Events.size(), before.Events.size());
  EXPECT_EQ(harness->Snapshot().State, "armed");
}

TEST_F(FillerQualificationTest, AnswerBeforeFillerIsReleasedAndCompletes) {
  harness->Arm("answer-before-filler");
  auto lease = harness->bind(kCommand);
  ASSERT_TRUE(lease);
  EXPECT_EQ(harness->Snapshot().State, "waiting");
  auto gate = std::async(std::launch::async, [&] { return lease->answer(base::Context::Background()); });
  ASSERT_TRUE(EventuallyTrue([&] { return harness->Snapshot().CanRelease; }));
  EXPECT_EQ(harness->Snapshot().Phase, "resolver-answer-held");
  auto [released, err] = harness->Release();
  ASSERT_FALSE(err);
  EXPECT_EQ(released.State, "released");
  EXPECT_FALSE(gate.get());
  harness->terminal(kCommand, "executed");
  EXPECT_EQ(harness->Snapshot().State, "completed");
  // A completed run may be armed again, with a new event list.
  auto [again, err2] = harness->Arm("cancel");
  ASSERT_FALSE(err2);
  ASSERT_EQ(again.Events.size(), 1u);
  EXPECT_GT(again.Events[0].Sequence, 1u);
}

TEST_F(FillerQualificationTest, CancelAndSupersedeNeverRelease) {
  for (const char* mode : {"cancel", "supersede"}) {
    harness->ResetOwner();
    harness->Arm(mode);
    auto lease = harness->bind(kCommand);
    ASSERT_TRUE(lease);
    base::CancelableContext ctx = base::WithCancel(base::Context::Background());
    auto gate = std::async(std::launch::async, [&] { return lease->answer(ctx.ctx); });
    ASSERT_TRUE(EventuallyTrue([&] { return Phases().back() == "resolver-answer-held"; }));
    EXPECT_EQ(harness->Release().second.Message(),
              "required real answer/filler phase not available; cancel and supersede require "
              "normal user routes");
    ctx.cancel();  // the caller's resolve ends the gate
    EXPECT_TRUE(base::Is(gate.get(), base::ContextCanceled()));
  }
}

TEST_F(FillerQualificationTest, APushToTalkPressSupersedesAndTheNextCommandIsTheReplacement) {
  harness->Arm("supersede");
  auto lease = harness->bind(kCommand);
  ASSERT_TRUE(lease);
  harness->interrupt("ptt-press");
  EXPECT_EQ(harness->Snapshot().State, "cancelled");
  EXPECT_FALSE(lease->usable(kCommand));
  auto replacement = harness->successor(kNext);
  ASSERT_EQ(replacement, lease);  // the lease stays open for the replacement
  EXPECT_TRUE(lease->usable(kNext));
  auto reply = lease->speech(7, false, kNext);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->role, "final");
  EXPECT_EQ(lease->speech(8, true, kNext), nullptr);  // a replacement's fillers are not tracked
  harness->terminal(kNext, "executed");
  const auto events = harness->Snapshot().Events;
  EXPECT_EQ(events.back().Role, "replacement");
  EXPECT_EQ(events.back().Reason, "executed");
}

TEST_F(FillerQualificationTest, StopWithoutACommandDisarms) {
  harness->Arm("answer-during-speech");
  harness->interrupt("pipeline-stop");
  const auto s = harness->Snapshot();
  EXPECT_EQ(s.State, "cancelled");
  EXPECT_EQ(s.Events.back().Phase, "disarmed");
  EXPECT_EQ(s.Events.back().Reason, "pipeline-stop");
  EXPECT_EQ(harness->bind(kCommand), nullptr);
}

TEST_F(FillerQualificationTest, AnUnreleasedRunExpiresAfterTwoMinutes) {
  harness->Arm("answer-during-speech");
  auto lease = harness->bind(kCommand);
  auto gate = std::async(std::launch::async, [&] { return lease->answer(base::Context::Background()); });
  ASSERT_TRUE(EventuallyTrue([&] { return Phases().back() == "resolver-answer-held"; }));
  clock.Advance(std::chrono::seconds(120));
  EXPECT_TRUE(base::Is(gate.get(), base::DeadlineExceeded()));
  auto s = harness->Snapshot();
  EXPECT_EQ(s.State, "expired");
  EXPECT_EQ(s.Events.back().Reason, "lease-expired");
  lease->finishResolve(base::DeadlineExceeded());
  EXPECT_EQ(harness->Snapshot().Events.back().Reason, "deadline-exceeded");
}

TEST_F(FillerQualificationTest, AnswerDuringSpeechReleasesOnlyWhileTheFillerIsHeard) {
  harness->Arm("answer-during-speech");
  auto lease = harness->bind(kCommand);
  auto gate = std::async(std::launch::async, [&] { return lease->answer(base::Context::Background()); });
  ASSERT_TRUE(EventuallyTrue([&] { return Phases().back() == "resolver-answer-held"; }));
  EXPECT_FALSE(harness->Snapshot().CanRelease);
  auto filler = lease->speech(3, true, kCommand);
  ASSERT_TRUE(filler);
  filler->record("pcm-start", "device-non-silent-submitted");
  EXPECT_TRUE(harness->Snapshot().CanRelease);
  // Answer events while the filler is heard leave the shown phase alone.
  lease->record("resolver-answer-ready");
  EXPECT_EQ(harness->Snapshot().Phase, "pcm-start");
  filler->finish(base::Context::Background(), {});
  EXPECT_FALSE(harness->Snapshot().CanRelease);
  EXPECT_EQ(harness->Snapshot().Events.back().Phase, "speech-finished");
  harness->Disarm();
  EXPECT_TRUE(base::Is(gate.get(), base::ContextCanceled()));
}

TEST_F(FillerQualificationTest, The129thEventDropsTheFirst) {
  harness->Arm("cancel");
  auto lease = harness->bind(kCommand);
  for (int i = 0; i < 126; ++i) lease->record("tick");
  auto s = harness->Snapshot();
  ASSERT_EQ(s.Events.size(), 128u);
  EXPECT_EQ(s.Events.front().Sequence, 1u);
  lease->record("tick");
  s = harness->Snapshot();
  ASSERT_EQ(s.Events.size(), 128u);
  EXPECT_EQ(s.Events.front().Sequence, 2u);
  EXPECT_EQ(s.Events.back().Sequence, 129u);
  const auto j = FillerQualificationStatusJson(harness->Snapshot());
  EXPECT_EQ(j["events"].size(), 128u);
  EXPECT_EQ(j["runId"], "run-1");
}

TEST_F(FillerQualificationTest, AnEmptyEventListIsAnEmptyArray) {
  harness->ResetOwner();
  const auto j = FillerQualificationStatusJson(harness->Snapshot());
  ASSERT_TRUE(j.contains("events"));
  EXPECT_TRUE(j["events"].is_array());
  EXPECT_TRUE(j["events"].empty());
  EXPECT_FALSE(j.contains("mode"));
  EXPECT_EQ(j["state"], "idle");
}

// In the pipeline: a bound command's filler is gated in "answer-before-filler", and a stop
// cancels the bound command.
using FillerQualificationPipeline = StartedSpeechPipelineTest;

TEST_F(FillerQualificationPipeline, GatesTheFillerAndStopCancels) {
  auto harness = NewFillerQualification("run", parts.clock);
  pipeline->SetFillerQualification(harness);
  harness->Arm("answer-before-filler");
  ASSERT_TRUE(harness->bind(kCommand));
  auto stop = peer->StartThinking(base::Context::Background(), kCommand, true);
  parts.clock.Advance(std::chrono::seconds(3));
  stop();
  EXPECT_TRUE(player->Played().empty());
  auto events = harness->Snapshot().Events;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().Phase, "qa-filler-gated");
  static_cast<void>(pipeline->Stop());
  auto s = harness->Snapshot();
  EXPECT_EQ(s.State, "cancelled");
  EXPECT_EQ(s.Events.back().Reason, "pipeline-stop");
}

}  // namespace
}  // namespace ombrel::engine::testing
