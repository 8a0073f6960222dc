// Sequences started by the pipeline: halting or queueing behind a running one, cancelling,
// the engine state afterwards, and a whole run through the real sequence runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "base/errors/log.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"
#include "engine/sequence/executor.h"
#include "engine/sequence/from_profile.h"
#include "engine/sequence/state_event.h"

namespace ombrel::engine {

class PipelineSequencePeer : PipelineTestAccess {
 public:
  explicit PipelineSequencePeer(Pipeline& p) : p_(p) {}

  void Configure(std::shared_ptr<SequenceRunner> runner, const std::set<std::string>& ids,
                 const std::string& mode = "halt", bool enabled = true) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).seqRunner = std::move(runner);
    ctxOf(p_).seqRuns.clear();
    for (const auto& id : ids) ctxOf(p_).seqRuns[id] = SequenceRun{id, {SequenceRunStep{"wait"}}, {}};
    ctxOf(p_).seqIntMode = mode;
    ctxOf(p_).sequencesEnabled = enabled;
  }
  void AddRun(const std::string& id, SequenceRun run) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).seqRuns[id] = std::move(run);
  }
  bool Dispatch(const std::string& id, const naturalCommandRef& op = nullptr) {
    return ResponseStageTestPeer::dispatchSequenceForOperation(responseOf(p_), id, op, {});
  }
  void SetStreaming(bool on) { SpeechStageTestPeer::streamingSpeechMode(speechOf(p_)).store(on); }
  // Joins every run task, so what a run does after its lease was let go has happened too.
  void WaitForRuns() { runOf(p_).tasks.Wait(); }
  bool Running() {
    std::shared_lock lk(locksOf(p_).mu);
    return ResponseStageTestPeer::seqExecution(responseOf(p_)) != nullptr;
  }
  size_t Queued() {
    std::shared_lock lk(locksOf(p_).mu);
    return ResponseStageTestPeer::seqQueue(responseOf(p_)).size();
  }
  std::optional<SequenceState> State() {
    std::shared_lock lk(locksOf(p_).mu);
    return ResponseStageTestPeer::seqState(responseOf(p_));
  }
  uint64_t SetEngineState(EngineState s) { return coreOf(p_).setState(s); }
  EngineState EngineStateNow() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).state;
  }
  bool RouteAnswer(const std::string& text) { return ListeningStageTestPeer::routeSequenceConfirmation(listeningOf(p_), text); }
  void SetDecision() {
    speechRoutingHandoffs h;
    h.systemConfirmationDecision = [](const std::string& t) -> std::pair<std::string, bool> {
      if (t == "yes") return {"confirm", true};
      if (t == "no") return {"cancel", true};
      return {"", false};
    };
    p_.SetSpeechRoutingHandoffs(std::move(h));
  }
  // Plays the speech loop's part: takes the next queued request and finishes it.
  std::optional<TTSRequest> FinishNextSpeech() {
    std::optional<TTSRequest> r;
    testing::EventuallyTrue([&] { return (r = SpeechStageTestPeer::ttsQueue(speechOf(p_)).TryReceive()).has_value(); });
    if (r) speechOf(p_).finishSpeechRequest(*r);
    return r;
  }
  void BumpBindingGeneration() {
    std::unique_lock lk(locksOf(p_).mu);
    ++ctxOf(p_).bindingGeneration;
  }
  std::shared_ptr<actionExecutionLease> AcquireLease() {
    return ResponseStageTestPeer::actionExecutionOwner(responseOf(p_))->acquireForOrdinal(base::Context::Background(), 0);
  }

 private:
  Pipeline& p_;
};

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::EventuallyTrue;
using namespace std::chrono_literals;

// A runner whose runs last until the test releases them by name or their context ends.
class GateRunner final : public SequenceRunner {
 public:
  base::Error Execute(const base::Context& ctx, const SequenceRun& run) override {
    const uint64_t hook = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    base::Error result;
    {
      std::unique_lock lk(mu_);
      started_.push_back(run.Name);
      cv_.wait(lk, [&] {
        return released_.count(run.Name) > 0 || (!ignoreCancel.load() && ctx.IsDone());
      });
      result = ctx.Err();
      if (result) {
        ended_.push_back(run.Name + " cancelled");
      } else if (base::Error err = released_[run.Name]) {
        result = err;
        ended_.push_back(run.Name + " failed");
      } else {
        ended_.push_back(run.Name + " complete");
      }
    }
    ctx.RemoveOnDone(hook);
    return result;
  }
  // Ends the run on its own: with no error, or with the given one.
  void Release(const std::string& name, base::Error err = {}) {
    std::lock_guard lk(mu_);
    released_[name] = std::move(err);
    cv_.notify_all();
  }
  // Runs then end only when released, like a step stuck in a driver call.
  std::atomic<bool> ignoreCancel{false};
  std::vector<std::string> Started() {
    std::lock_guard lk(mu_);
    return started_;
  }
  std::vector<std::string> Ended() {
    std::lock_guard lk(mu_);
    return ended_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, base::Error> released_;
  std::vector<std::string> started_, ended_;
};

// Routes every key combination through the run's lease, as the composite executor does.
class LeaseInputExecutor final : public CommandExecutor {
 public:
  base::Error Execute(const ExecutorCommand& cmd) override {
    if (!cmd.Execution) return base::Error::New("no lease");
    return cmd.Execution->Input([&] {
      std::lock_guard lk(mu_);
      std::string joined;
      for (const auto& k : cmd.Keys) joined += (joined.empty() ? "" : "+") + k;
      combos_.push_back(joined);
      return base::Error();
    });
  }
  std::vector<std::string> Combos() {
    std::lock_guard lk(mu_);
    return combos_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> combos_;
};

class PipelineSequencesTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    seq = std::make_unique<PipelineSequencePeer>(*pipeline);
  }
  void TearDown() override {
    pipeline->CancelSequence();
    EXPECT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
    seq.reset();
    PipelineTest::TearDown();
  }
  // The real sequence runner over the recording executor, reporting through the UI event.
  void UseSequenceRunner() {
    seq->Configure(sequence::NewExecutor(keys, nullptr, pipeline->SequenceConfirmCh(),
                                         sequence::SequenceStateEvents(parts.events.Func()), {},
                                         {}, parts.clock),
                   {});
  }

  std::shared_ptr<GateRunner> runner = std::make_shared<GateRunner>();
  std::shared_ptr<LeaseInputExecutor> keys = std::make_shared<LeaseInputExecutor>();
  std::unique_ptr<PipelineSequencePeer> seq;
};

TEST_F(PipelineSequencesTest, DispatchRefusesWithoutSequencesRunsOrRunner) {
  struct Case {
    const char* name;
    bool enabled, withRunner;
    std::string id;
  };
  for (const Case& c : {Case{"disabled", false, true, "a"}, Case{"unknown id", true, true, "zz"},
                        Case{"no runner", true, false, "a"}}) {
    SCOPED_TRACE(c.name);
    seq->Configure(c.withRunner ? runner : nullptr, {"a"}, "halt", c.enabled);
    EXPECT_FALSE(seq->Dispatch(c.id));
    EXPECT_FALSE(seq->Running());
  }
  EXPECT_THAT(runner->Started(), IsEmpty());
}

TEST_F(PipelineSequencesTest, HaltModeCancelsTheRunningSequenceAndStartsTheNewOne) {
  seq->Configure(runner, {"A", "B"});
  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));

  ASSERT_TRUE(seq->Dispatch("B"));
  EXPECT_THAT(runner->Ended(), ElementsAre("A cancelled"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 2; }));
  EXPECT_THAT(runner->Started(), ElementsAre("A", "B"));
  EXPECT_EQ(seq->State()->Name, "B");

  runner->Release("B");
  EXPECT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_FALSE(seq->State().has_value());
}

TEST_F(PipelineSequencesTest, QueueModeRunsTheQueuedSequenceAfterTheRunningOneCompletes) {
  seq->Configure(runner, {"A", "B"}, "queue");
  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));

  EXPECT_TRUE(seq->Dispatch("B"));  // returns at once: queued
  EXPECT_EQ(seq->Queued(), 1u);
  EXPECT_THAT(runner->Started(), ElementsAre("A"));

  runner->Release("A");
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 2; }));
  EXPECT_THAT(runner->Ended(), ElementsAre("A complete"));
  EXPECT_EQ(seq->State()->Name, "B");
  runner->Release("B");
  EXPECT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_THAT(runner->Ended(), ElementsAre("A complete", "B complete"));
}

TEST_F(PipelineSequencesTest, AFailedRunIsLoggedAndStillHandsOverToTheQueue) {
  std::vector<std::string> lines;
  std::mutex linesMu;
  base::LogSink previous = base::SetLogSink([&](std::string_view line) {
    std::lock_guard lk(linesMu);
    lines.emplace_back(line);
  });
  seq->Configure(runner, {"A", "B"}, "queue");
  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));
  ASSERT_TRUE(seq->Dispatch("B"));

  runner->Release("A", base::Error::New("sequence binding definition unavailable"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 2; }));
  runner->Release("B");
  seq->WaitForRuns();
  base::SetLogSink(previous);
  EXPECT_THAT(runner->Ended(), ElementsAre("A failed", "B complete"));
  std::vector<std::string> sequenceLines;
  for (const auto& l : lines) {
    if (l.find("[Sequence]") != std::string::npos) sequenceLines.push_back(l);
  }
  EXPECT_THAT(sequenceLines, ElementsAre(::testing::EndsWith(
                                 "[Sequence] A: sequence binding definition unavailable\n")));
}

TEST_F(PipelineSequencesTest, CancellingTheRunningSequenceDropsTheQueue) {
  seq->Configure(runner, {"A", "B"}, "queue");
  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));
  ASSERT_TRUE(seq->Dispatch("B"));

  pipeline->CancelSequence();
  ASSERT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_EQ(seq->Queued(), 0u);
  EXPECT_THAT(runner->Ended(), ElementsAre("A cancelled"));
  EXPECT_THAT(runner->Started(), ElementsAre("A"));
}

TEST_F(PipelineSequencesTest, QueueModeDoesNotQueueBehindACancelledRun) {
  seq->Configure(runner, {"A", "B"}, "queue");
  runner->ignoreCancel = true;
  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));
  pipeline->CancelSequence();  // A has not noticed yet

  std::atomic<bool> dispatched{false};
  std::thread trigger([&] { dispatched = seq->Dispatch("B"); });
  runner->Release("A");
  trigger.join();
  EXPECT_TRUE(dispatched.load());
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 2; }));
  EXPECT_THAT(runner->Started(), ElementsAre("A", "B"));
  runner->ignoreCancel = false;
}

TEST_F(PipelineSequencesTest, WithStreamingQueueModeHaltsAndClearsTheQueue) {
  seq->Configure(runner, {"A", "B", "C"}, "queue");
  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));
  ASSERT_TRUE(seq->Dispatch("B"));  // queued while streaming is off

  seq->SetStreaming(true);
  ASSERT_TRUE(seq->Dispatch("C"));
  EXPECT_THAT(runner->Ended(), ElementsAre("A cancelled"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 2; }));
  EXPECT_EQ(seq->Queued(), 0u);
  runner->Release("C");
  ASSERT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_THAT(runner->Started(), ElementsAre("A", "C"));
}

TEST_F(PipelineSequencesTest, CancelSequenceTouchesOnlyARunningSequence) {
  seq->Configure(runner, {"A"});
  pipeline->CancelSequence();  // nothing runs: nothing happens
  EXPECT_FALSE(seq->Running());

  ASSERT_TRUE(seq->Dispatch("A"));
  ASSERT_TRUE(EventuallyTrue([&] { return runner->Started().size() == 1; }));
  runner->Release("A");
  ASSERT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));

  // The ended run's cancel must not reach the lease of whichever command acts next.
  auto other = seq->AcquireLease();
  ASSERT_NE(other, nullptr);
  pipeline->CancelSequence();
  EXPECT_TRUE(other->allowed());
  other->finish();
}

TEST_F(PipelineSequencesTest, EngineReturnsToListeningOnlyFromTheStateItWasDispatchedIn) {
  struct Case {
    const char* name;
    bool speakMeanwhile;
    EngineState want;
  };
  seq->Configure(runner, {"A"});
  for (const Case& c : {Case{"processing", false, EngineState::kListening},
                        Case{"reply speaking", true, EngineState::kSpeaking}}) {
    SCOPED_TRACE(c.name);
    seq->SetEngineState(EngineState::kProcessing);
    ASSERT_TRUE(seq->Dispatch("A"));
    ASSERT_TRUE(EventuallyTrue([&] { return seq->Running(); }));
    if (c.speakMeanwhile) seq->SetEngineState(EngineState::kSpeaking);
    runner->Release("A");
    seq->WaitForRuns();
    EXPECT_EQ(seq->EngineStateNow(), c.want);
    runner = std::make_shared<GateRunner>();
    seq->Configure(runner, {"A"});
  }
}

std::vector<std::string> StatesOf(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    out.push_back(e.at("status").get<std::string>() + " " +
                  std::to_string(e.at("stepIndex").get<int64_t>()) + "/" +
                  std::to_string(e.at("stepCount").get<int64_t>()));
  }
  return out;
}

TEST_F(PipelineSequencesTest, ProfileSequenceSpeaksWaitsTheFallbackDelayAndPresses) {
  UseSequenceRunner();
  seq->AddRun("landing", SequenceRun{"Landing",
                                     sequence::FromProfile({{"tts", "Gear down", "", 0, {}},
                                                            {"delay", "abc", "", 0, {}},
                                                            {"keypress", "LCTRL + + S",
                                                             "literal", 0, {}}}),
                                     {}});
  ASSERT_TRUE(seq->Dispatch("landing"));

  std::optional<TTSRequest> spoken = seq->FinishNextSpeech();
  ASSERT_TRUE(spoken.has_value());
  EXPECT_EQ(spoken->Text, "Gear down");
  EXPECT_EQ(spoken->SpeechPriority, 2);

  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(499ms);
  EXPECT_EQ(parts.clock.Waiters(), 1u);  // still waiting
  EXPECT_THAT(keys->Combos(), IsEmpty());
  parts.clock.Advance(1ms);

  ASSERT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_THAT(keys->Combos(), ElementsAre("LCTRL+S"));
  EXPECT_THAT(StatesOf(parts.events.Payloads("ombrel:sequence-state")),
              ElementsAre("running 0/3", "running 1/3", "running 2/3", "complete 3/3"));
  EXPECT_EQ(parts.events.Payloads("ombrel:sequence-state").back().at("name"), "Landing");
  EXPECT_FALSE(seq->State().has_value());
}

TEST_F(PipelineSequencesTest, InputStopsOnceTheTriggeringAuthorityIsStale) {
  UseSequenceRunner();
  seq->AddRun("gear", SequenceRun{"Gear",
                                  {SequenceRunStep{"wait", "", {}, 100, "", 0},
                                   SequenceRunStep{"command", "", {"G"}, 0, "", 0}},
                                  {}});
  ASSERT_TRUE(seq->Dispatch("gear"));
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  seq->BumpBindingGeneration();  // the bindings changed under the running sequence
  parts.clock.Advance(100ms);

  ASSERT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_THAT(keys->Combos(), IsEmpty());
  EXPECT_THAT(StatesOf(parts.events.Payloads("ombrel:sequence-state")),
              ElementsAre("running 0/2", "running 1/2", "cancelled 1/2"));
}

TEST_F(PipelineSequencesTest, ConfirmationStepIgnoresAStaleAnswerAndTakesTheRoutedOne) {
  seq->SetDecision();
  UseSequenceRunner();
  seq->AddRun("eject", SequenceRun{"Eject",
                                   {SequenceRunStep{"confirmation", "", {}, 0, "Sure?", 5000},
                                    SequenceRunStep{"command", "", {"E"}, 0, "", 0}},
                                   {}});
  // Nothing waits for an answer: the words go on to command resolution.
  EXPECT_FALSE(seq->RouteAnswer("yes"));
  ASSERT_TRUE(pipeline->SequenceConfirmCh()->TrySend("yes"));  // left over from before

  ASSERT_TRUE(seq->Dispatch("eject"));
  ASSERT_TRUE(seq->FinishNextSpeech().has_value());
  ASSERT_TRUE(EventuallyTrue([&] { return seq->State() && seq->State()->Status == "confirming"; }));
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));  // the confirmation timer: the stale yes is gone
  EXPECT_THAT(keys->Combos(), IsEmpty());

  const uint64_t processing = seq->SetEngineState(EngineState::kProcessing);
  ASSERT_NE(processing, 0u);
  EXPECT_TRUE(seq->RouteAnswer("yes"));
  EXPECT_EQ(seq->EngineStateNow(), EngineState::kListening);
  ASSERT_TRUE(EventuallyTrue([&] { return !seq->Running(); }));
  EXPECT_THAT(keys->Combos(), ElementsAre("E"));
}

}  // namespace
}  // namespace ombrel::engine
