#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/executor/composite_executor.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/sequence/executor.h"

namespace ombrel::engine {
namespace {

using testing::PipelineParts;
using testing::PipelineTest;
class PipelineLifecycleTest : public PipelineTest {};
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The threads of this process. A thread that was just joined may still be listed for a
// moment, so checks wait for the count to come down.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// The count to come back to. ThreadSanitizer starts a background thread of its own with the
// process's first thread and keeps it to the end, so one thread is started and joined before
// counting: in a test run alone that first thread would otherwise be the pipeline's.
size_t ThreadCountBefore() {
  std::thread([] {}).join();
  return ThreadCount();
}

// A speech component whose model fails while running reports it once: the pipeline emits
// "ombrel:error", stops every component and ends in "idle", and a second fault changes nothing.
TEST(PipelineRuntimeFaultTest, AFailedComponentStopsThePipelineWithAnErrorEvent) {
  PipelineParts parts;
  auto p = parts.Build();
  ASSERT_FALSE(p->Start());
  ASSERT_EQ(p->GetState().State, EngineState::kListening);
  parts.log->Clear();
  // From a thread of the component's own, as the voice-activity loop would call it.
  std::thread([&] {
    parts.vad->Fault(base::Error::New("voice activity detection failed: the speech runtime failed: Reshape"));
  }).join();
  std::vector<nlohmann::json> errors = parts.events.Payloads("ombrel:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["source"], "voice-engine");
  EXPECT_EQ(errors[0]["message"],
            "The voice engine stopped: voice activity detection failed: the speech runtime "
            "failed: Reshape");
  for (int i = 0; i < 200 && p->GetState().State != EngineState::kIdle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(p->GetState().State, EngineState::kIdle);
  p.reset();  // waits for the stop
  EXPECT_EQ(parts.log->Count("stop vad"), 1);
  EXPECT_EQ(parts.log->Count("stop capture"), 1);
}

struct StartFailureCase {
  std::string failing;               // the component whose Start fails
  std::vector<std::string> stopped;  // the stops rollback makes, in order
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.failing; }

class StartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

// Components start in a fixed order; a failure stops exactly those already started, in
// reverse, and the failing one is not stopped.
TEST_P(StartFailureTest, StopsWhatStartedInReverse) {
  const StartFailureCase& c = GetParam();
  PipelineParts parts;
  auto p = parts.Build();
  ASSERT_TRUE(p->SetWakeWords("computer", "").ok());  // wake-word gating on: kws starts
  p->SetCaptureDeviceID("mic-1");
  testing::FakeBase* failing = nullptr;
  for (testing::FakeBase* f : std::vector<testing::FakeBase*>{
           parts.capture.get(), parts.vad.get(), parts.stt.get(), parts.kws.get(), parts.ptt.get(),
           parts.systemPtt.get(), parts.sniperPtt.get(), parts.tts.get()}) {
    if (f->name() == c.failing) failing = f;
  }
  ASSERT_NE(failing, nullptr);
  failing->FailNext("start", base::Error::New("boom"));
  parts.log->Clear();

  base::Error err = p->Start();
  EXPECT_EQ(err.Message(), "start " + c.failing + ": boom");
  EXPECT_THAT(parts.log->With("stop "), ElementsAreArray(c.stopped));
  EXPECT_EQ(p->GetState().State, EngineState::kIdle);
  EXPECT_FALSE(parts.capture->HasCallback());
  EXPECT_EQ(parts.events.Count("ombrel:engine-state"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EachComponent, StartFailureTest,
    ::testing::Values(StartFailureCase{"capture", {}}, StartFailureCase{"vad", {"stop capture"}},
                      StartFailureCase{"stt", {"stop vad", "stop capture"}},
                      StartFailureCase{"kws", {"stop stt", "stop vad", "stop capture"}},
                      StartFailureCase{"ptt", {"stop kws", "stop stt", "stop vad", "stop capture"}},
                      StartFailureCase{
                          "system ptt",
                          {"stop ptt", "stop kws", "stop stt", "stop vad", "stop capture"}},
                      StartFailureCase{"sniper ptt",
                                       {"stop system ptt", "stop ptt", "stop kws", "stop stt",
                                        "stop vad", "stop capture"}},
                      StartFailureCase{"tts",
                                       {"stop sniper ptt", "stop system ptt", "stop ptt",
                                        "stop kws", "stop stt", "stop vad", "stop capture"}}),
    [](const auto& info) {
      std::string name = info.param.failing;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

TEST_F(PipelineLifecycleTest, FailedRollbackJoinsTheStopError) {
  parts.stt->FailNext("start", base::Error::New("no model"));
  parts.capture->FailNext("stop", base::Error::New("device gone"));
  base::Error err = pipeline->Start();
  EXPECT_EQ(err.Message(), "start stt: no model\nstop capture: device gone");
  // Every stopper ran although one failed.
  EXPECT_THAT(parts.log->With("stop "), ElementsAre("stop vad", "stop capture"));
}

TEST(PipelineStartTest, MissingComponentsAreReportedTogetherAndNothingStarts) {
  auto log = std::make_shared<testing::CallLog>();
  auto vad = std::make_shared<testing::FakeVAD>(log);
  auto stt = std::make_shared<testing::FakeSTT>(log);
  auto p = NewPipeline(nullptr, vad, stt, nullptr, nullptr, nullptr, nullptr,
                       std::make_shared<testing::FakeInjector>(), nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
  EXPECT_EQ(p->Start().Message(), "capture not initialized\nresolver not initialized");
  EXPECT_THAT(log->Calls(), IsEmpty());
  EXPECT_EQ(p->GetState().State, EngineState::kIdle);
}

TEST_F(PipelineLifecycleTest, KeywordSpotterStartsOnlyWithWakeWordGating) {
  ASSERT_TRUE(pipeline->Start().ok());
  EXPECT_EQ(parts.log->Count("start kws"), 0);
  ASSERT_TRUE(pipeline->Stop().ok());

  // Gating on but no spotter: the start succeeds without a "kws" stopper.
  PipelineParts other;
  auto p = NewPipeline(other.capture, other.vad, other.stt, nullptr, nullptr, nullptr,
                       other.resolver, other.injector, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, other.clock);
  p->SetKWSActive(true);
  ASSERT_TRUE(p->Start().ok());
  ASSERT_TRUE(p->Stop().ok());
}

TEST_F(PipelineLifecycleTest, ActivationRunsAfterComponentsAndBeforeTheAudioCallback) {
  bool hadCallback = true;
  int startsSeen = 0;
  ASSERT_TRUE(pipeline
                  ->StartWithRuntimeActivation([&] {
                    hadCallback = parts.capture->HasCallback();
                    startsSeen = static_cast<int>(parts.log->With("start ").size());
                  })
                  .ok());
  EXPECT_FALSE(hadCallback);
  EXPECT_EQ(startsSeen, 7);  // everything but the inactive keyword spotter
  EXPECT_TRUE(parts.capture->HasCallback());
  EXPECT_EQ(pipeline->GetState().State, EngineState::kListening);
  EXPECT_THAT(parts.events.States(), ElementsAre("listening"));
}

TEST_F(PipelineLifecycleTest, StopAfterFailedStartStopsAgainAndReportsIdle) {
  parts.vad->FailNext("start", base::Error::New("no model"));
  ASSERT_FALSE(pipeline->Start().ok());
  parts.log->Clear();
  EXPECT_TRUE(pipeline->Stop().ok());
  EXPECT_EQ(parts.log->Count("stop capture"), 1);
  EXPECT_EQ(parts.log->Count("stop vad"), 1);
  EXPECT_EQ(parts.log->Count("close stt"), 1);
  EXPECT_THAT(parts.events.States(), ElementsAre("idle"));
}

TEST_F(PipelineLifecycleTest, StopIgnoresComponentErrorsAndReleasesEverything) {
  ASSERT_TRUE(pipeline->Start().ok());
  parts.capture->FailNext("stop", base::Error::New("x"));
  parts.vad->FailNext("stop", base::Error::New("y"));
  parts.stt->FailNext("close", base::Error::New("z"));
  parts.log->Clear();
  EXPECT_TRUE(pipeline->Stop().ok());
  auto calls = parts.log->Calls();
  // The sequential stops come first, in order; the speech components stop in any order.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_THAT(
      std::vector<std::string>(calls.begin(), calls.begin() + 5),
      ElementsAre("stop capture", "stop ptt", "stop system ptt", "stop sniper ptt", "stop tts"));
  EXPECT_EQ(parts.log->Count("close vad"), 1);
  EXPECT_EQ(parts.log->Count("close stt"), 1);
  EXPECT_EQ(parts.log->Count("close kws"), 1);
  EXPECT_EQ(parts.log->Count("relinquishall vjoy"), 1);
  EXPECT_EQ(pipeline->GetState().State, EngineState::kIdle);
  EXPECT_EQ(parts.events.States().back(), "idle");
  // A pipeline runs once.
  EXPECT_EQ(pipeline->Start().Message(), "pipeline is stopped");
}

TEST_F(PipelineLifecycleTest, SecondStartIsRefused) {
  ASSERT_TRUE(pipeline->Start().ok());
  EXPECT_EQ(pipeline->Start().Message(), "pipeline already started");
  ASSERT_TRUE(pipeline->Stop().ok());
}

// A sequence whose key press is stuck in the input layer when the pipeline stops: the stop
// cancels the run's lease at once and returns without waiting for the stuck call; once that
// call returns, the run sends nothing further.
TEST(PipelineRunTest, StopCancelsTheActingCommandsLease) {
  PipelineParts parts;
  auto stuck = std::make_shared<testing::StuckInjector>();
  parts.injector = stuck;
  auto p = parts.Build();
  PipelineTestPeer peer(*p);
  p->SetSequenceRunner(sequence::NewExecutor(
      std::make_shared<executor::CompositeExecutor>(stuck, nullptr, nullptr), nullptr,
      p->SequenceConfirmCh(), nullptr, {}, {}, parts.clock));
  peer.AddSequence("gear", SequenceRun{"Gear",
                                       {SequenceRunStep{"command", "", {"G"}, 0, "", 0},
                                        SequenceRunStep{"command", "", {"H"}, 0, "", 0}},
                                       {}});
  ASSERT_TRUE(p->Start().ok());
  ASSERT_TRUE(peer.DispatchSequence("gear"));
  ASSERT_TRUE(stuck->WaitStuck());
  std::shared_ptr<actionExecutionLease> lease = peer.SequenceLease();
  ASSERT_NE(lease, nullptr);

  auto stop = std::async(std::launch::async, [&] { return p->Stop(); });
  if (stop.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    stuck->Release();  // lets the broken stop end, so the failure is reported, not hung
    FAIL() << "the stop waited for the stuck key press";
  }
  EXPECT_TRUE(stop.get().ok());
  EXPECT_TRUE(stuck->Stuck());
  EXPECT_FALSE(lease->allowed());
  EXPECT_EQ(p->GetState().State, EngineState::kIdle);

  stuck->Release();
  p.reset();  // joins the run, which ends once its call returned
  EXPECT_THAT(stuck->Inputs(), ElementsAre("G"));
}

// The whole way through: built from fakes, started, fed from the audio thread, stopped, and
// nothing of the pipeline's is left running.
TEST(PipelineRunTest, RunsOnFakesAndStopsWithNoThreadLeft) {
  const size_t threadsBefore = ThreadCountBefore();
  PipelineParts parts;
  {
    auto p = parts.Build();
    p->SetCaptureDeviceID(" mic-7 ");
    PipelineTestPeer peer(*p);
    ASSERT_TRUE(p->Start().ok());
    EXPECT_THAT(parts.capture->started_devices(), ElementsAre("mic-7"));
    EXPECT_GT(ThreadCount(), threadsBefore);

    // A separate thread plays the audio thread.
    std::thread audio([&] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(parts.capture->Deliver(std::vector<int16_t>(160, static_cast<int16_t>(i))));
      }
    });
    audio.join();
    EXPECT_EQ(parts.events.Count("ombrel:audio-level"), 50u);
    EXPECT_EQ(peer.History().size(), 50u * 160u);
    // The voice-activity loop takes the chunks off the queue.
    EXPECT_TRUE(testing::EventuallyTrue([&] { return peer.QueuedChunks() == 0; }));

    p->SetVisualizerActive(true);
    ASSERT_TRUE(p->Stop().ok());
    EXPECT_TRUE(testing::EventuallyTrue([&] { return ThreadCount() <= threadsBefore; }));
    EXPECT_FALSE(peer.VisualizerFeederRunning());
    EXPECT_EQ(p->GetState().State, EngineState::kIdle);
  }
  EXPECT_TRUE(testing::EventuallyTrue([&] { return ThreadCount() <= threadsBefore; }));
}

TEST(PipelineRunTest, DestroyingARunningPipelineStopsIt) {
  const size_t threadsBefore = ThreadCountBefore();
  PipelineParts parts;
  {
    auto p = parts.Build();
    ASSERT_TRUE(p->Start().ok());
  }
  EXPECT_EQ(parts.log->Count("stop capture"), 1);
  EXPECT_TRUE(testing::EventuallyTrue([&] { return ThreadCount() <= threadsBefore; }));
}

}  // namespace
}  // namespace ombrel::engine
