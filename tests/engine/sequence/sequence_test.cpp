#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/time/fake_clock.h"
#include "engine/execution/execution_lease.h"
#include "engine/sequence/executor.h"
#include "engine/sequence/from_profile.h"

namespace ombrel::sequence {
namespace {

using namespace std::chrono_literals;
using engine::ProfileStep;
using engine::SequenceRun;
using engine::SequenceRunStep;
using ::testing::ElementsAre;

TEST(FromProfile, ConvertsEachKnownTypeAndDropsTheRest) {
  std::vector<SequenceRunStep> got = FromProfile({
      {"tts", "Hello", "", 0, {}},
      {"delay", " 250 ", "", 0, {}},
      {"delay", "abc", "", 0, {}},
      {"delay", "-5", "", 0, {}},
      {"confirm", "Sure?", "", 0, {}},
      {"confirm", "Sure?", "", 3000, {}},
      {"keypress", "LCTRL + + S", " LITERAL ", 120, {}},
      {"keypress", "landing_gear", "action", 0, {}},
      {"mouse", "x", "", 0, {}},
      {"TTS", "case matters", "", 0, {}},
  });
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0].Type, "tts");
  EXPECT_EQ(got[0].Text, "Hello");
  EXPECT_EQ(got[1].Type, "wait");
  EXPECT_EQ(got[1].DurationMs, 250);
  EXPECT_EQ(got[2].DurationMs, 500);
  EXPECT_EQ(got[3].DurationMs, -5);
  EXPECT_EQ(got[4].Type, "confirmation");
  EXPECT_EQ(got[4].TimeoutMs, 10000);
  EXPECT_EQ(got[5].TimeoutMs, 3000);
  EXPECT_EQ(got[6].Type, "command");
  EXPECT_THAT(got[6].Keys, ElementsAre("LCTRL", "S"));
  EXPECT_EQ(got[6].ActionID, "");
  EXPECT_EQ(got[6].DurationMs, 120);
  EXPECT_EQ(got[7].ActionID, "landing_gear");
  EXPECT_TRUE(got[7].Keys.empty());
}

class RecordingExecutor final : public engine::CommandExecutor {
 public:
  std::vector<engine::ExecutorCommand> cmds;
  base::Error fail;
  base::Error Execute(const engine::ExecutorCommand& cmd) override {
    cmds.push_back(cmd);
    return fail;
  }
};

// A lease that speaks and reports into the test's logs.
class FakeLease final : public engine::ActionExecutionScope,
                        public engine::ActionExecutionSpeaker,
                        public engine::ActionExecutionProgress {
 public:
  std::vector<std::string>* log;
  explicit FakeLease(std::vector<std::string>* l) : log(l) {}
  base::Context Context() const override { return base::Context::Background(); }
  base::Error Input(const std::function<base::Error()>& send) override { return send(); }
  void ReleaseFailed() override {}
  base::Error Speak(const base::Context&, const std::string& text) override {
    log->push_back("speak " + text);
    return {};
  }
  void Progress(const std::string& name, int64_t i, int64_t n, const std::string& s) override {
    log->push_back(fmt::format("lease {} {}/{} {}", name, i, n, s));
  }
};

class SilentLease final : public engine::ActionExecutionScope {
 public:
  base::Context Context() const override { return base::Context::Background(); }
  base::Error Input(const std::function<base::Error()>& send) override { return send(); }
  void ReleaseFailed() override {}
};

class FakeTTS final : public engine::TTSEngine {
 public:
  std::function<void()> on_complete;
  std::vector<std::string> spoken;
  bool complete_at_once = true;
  std::atomic<bool> spoke{false};
  base::Error Cancel() override { return {}; }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()> cb) override { on_complete = std::move(cb); }
  void SetSpeed(double) override {}
  void SetVolume(int64_t) override {}
  base::Error Speak(const std::string& text, const std::string& voice) override {
    spoken.push_back(text + "|" + voice);
    if (complete_at_once && on_complete) on_complete();
    spoke = true;
    return {};
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
};

class SequenceRunner : public ::testing::Test {
 protected:
  std::shared_ptr<Executor> Make(std::map<std::string, std::vector<std::string>> bindings = {},
                                 std::map<std::string, int64_t> durations = {}) {
    return NewExecutor(cmds_, tts_, confirm_, [this](const engine::SequenceState& s) {
      std::lock_guard lk(mu_);
      log_.push_back(fmt::format("{} {}/{} {}", s.Name, s.StepIndex, s.StepCount, s.Status));
    }, std::move(bindings), std::move(durations), clock_);
  }
  // Runs in the background; Finish() joins and gives the result.
  void Start(std::shared_ptr<Executor> ex, SequenceRun run, base::Context ctx) {
    runner_ = std::thread([this, ex, run, ctx] { result_ = ex->Execute(ctx, run); });
  }
  base::Error Finish() {
    runner_.join();
    return result_;
  }
  std::vector<std::string> Log() {
    std::lock_guard lk(mu_);
    return log_;
  }

  base::FakeClock clock_;
  std::shared_ptr<RecordingExecutor> cmds_ = std::make_shared<RecordingExecutor>();
  std::shared_ptr<FakeTTS> tts_ = std::make_shared<FakeTTS>();
  std::shared_ptr<base::Channel<std::string>> confirm_ =
      std::make_shared<base::Channel<std::string>>(1);
  std::mutex mu_;
  std::vector<std::string> log_;
  std::thread runner_;
  base::Error result_;
};

TEST_F(SequenceRunner, ThreeStepsReportRunningThenCompleteLeaseFirst) {
  auto ex = Make({{"gear", {"LSHIFT", "G"}}});
  SequenceRun run{"s", {{"tts", "", {}, 0, "Go", 0}, {"wait", "", {}, 0, "", 0},
                        {"command", "gear", {"ignored"}, 0, "", 0}}, nullptr};
  std::vector<std::string> lease_log;
  run.Execution = std::make_shared<FakeLease>(&lease_log);
  EXPECT_FALSE(ex->Execute(base::Context::Background(), run));
  EXPECT_THAT(Log(), ElementsAre("s 0/3 running", "s 1/3 running", "s 2/3 running",
                                 "s 3/3 complete"));
  EXPECT_THAT(lease_log, ElementsAre("lease s 0/3 running", "speak Go", "lease s 1/3 running",
                                     "lease s 2/3 running", "lease s 3/3 complete"));
  ASSERT_EQ(cmds_->cmds.size(), 1u);
  EXPECT_EQ(cmds_->cmds[0].Type, "key_combo");
  EXPECT_THAT(cmds_->cmds[0].Keys, ElementsAre("LSHIFT", "G"));  // the binding, not the step's
  EXPECT_EQ(cmds_->cmds[0].Duration, 0);
  EXPECT_EQ(cmds_->cmds[0].Execution, run.Execution);
}

TEST_F(SequenceRunner, WaitsAreCappedAndRunOnTheClock) {
  auto ex = Make();
  Start(ex, SequenceRun{"w", {{"wait", "", {}, 60000, "", 0}, {"wait", "", {}, -5, "", 0}}, {}},
        base::Context::Background());
  ASSERT_TRUE(clock_.BlockUntilWaiters(1, 5s));
  clock_.Advance(19999ms);
  EXPECT_THAT(Log(), ElementsAre("w 0/2 running"));
  clock_.Advance(1ms);
  EXPECT_FALSE(Finish());  // the -5 ms wait does not wait at all
  EXPECT_THAT(Log(), ElementsAre("w 0/2 running", "w 1/2 running", "w 2/2 complete"));
}

TEST_F(SequenceRunner, CancelDuringAWaitReportsThatStepCancelled) {
  auto ex = Make();
  auto cc = base::WithCancel(base::Context::Background());
  Start(ex, SequenceRun{"c", {{"wait", "", {}, 500, "", 0}, {"tts", "", {}, 0, "x", 0}}, {}},
        cc.ctx);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1, 5s));
  cc.cancel();
  EXPECT_TRUE(base::Is(Finish(), base::ContextCanceled()));
  EXPECT_THAT(Log(), ElementsAre("c 0/2 running", "c 0/2 cancelled"));
  EXPECT_TRUE(tts_->spoken.empty());
  // Already cancelled: the first step never runs.
  log_.clear();
  EXPECT_TRUE(base::Is(ex->Execute(cc.ctx, {"c", {{"tts", "", {}, 0, "x", 0}}, {}}),
                       base::ContextCanceled()));
  EXPECT_THAT(Log(), ElementsAre("c 0/1 cancelled"));
}

TEST_F(SequenceRunner, ConfirmationAnswers) {
  struct Case {
    std::vector<std::string> answers;
    const char* want;  // "" for success
  };
  const Case cases[] = {
      {{" Yes "}, ""},
      {{"CONFIRM"}, ""},
      {{"maybe", "no"}, "canceled"},
      {{"Cancel"}, "canceled"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.answers.front());
    log_.clear();
    auto ex = Make();
    Start(ex, SequenceRun{"q", {{"confirmation", "", {}, 0, "Sure?", 0}}, {}},
          base::Context::Background());
    for (const std::string& a : tc.answers) {
      ASSERT_FALSE(confirm_->Send(base::Context::Background(), a));
    }
    EXPECT_EQ(Finish().Message(), tc.want);
    EXPECT_EQ(Log().at(1), "q 0/1 confirming");
    EXPECT_EQ(clock_.Waiters(), 0u);  // the timer was stopped
  }
  EXPECT_EQ(tts_->spoken.front(), "Sure?|");  // no lease: the engine, with no voice
}

TEST_F(SequenceRunner, UnansweredOrIgnoredConfirmationTimesOutAfterTenSeconds) {
  auto ex = Make();
  Start(ex, SequenceRun{"q", {{"confirmation", "", {}, 0, "Sure?", 0}}, {}},
        base::Context::Background());
  ASSERT_TRUE(clock_.BlockUntilWaiters(1, 5s));
  ASSERT_FALSE(confirm_->Send(base::Context::Background(), "maybe"));
  while (confirm_->Size() != 0) std::this_thread::yield();
  clock_.Advance(9999ms);
  EXPECT_EQ(Log().back(), "q 0/1 confirming");
  clock_.Advance(1ms);
  EXPECT_EQ(Finish().Message(), "confirmation timeout");
  EXPECT_EQ(Log().back(), "q 0/1 cancelled");
}

TEST_F(SequenceRunner, TTSWithoutLeaseWaitsForTheEnginesCompletion) {
  tts_->complete_at_once = false;
  auto ex = Make();
  Start(ex, SequenceRun{"t", {{"tts", "", {}, 0, "Hi", 0}}, {}}, base::Context::Background());
  while (!tts_->spoke) std::this_thread::yield();
  EXPECT_THAT(Log(), ElementsAre("t 0/1 running"));  // still waiting for the end of speech
  tts_->on_complete();
  EXPECT_FALSE(Finish());
}

TEST_F(SequenceRunner, CommandStepErrors) {
  struct Case {
    const char* name;
    SequenceRunStep step;
    const char* want;
    int64_t hold;  // when it succeeds
  };
  const Case cases[] = {
      {"no binding", {"command", "missing", {"A"}, 0, "", 0},
       "sequence binding definition unavailable", 0},
      {"no keys", {"command", "", {}, 0, "", 0}, "sequence binding definition unavailable", 0},
      {"too short", {"command", "", {"A"}, 50, "", 0},
       "sequence keypress duration must be 0 or between 80 and 30000 milliseconds", 0},
      {"too long", {"command", "", {"A"}, 30001, "", 0},
       "sequence keypress duration must be 0 or between 80 and 30000 milliseconds", 0},
      {"negative", {"command", "", {"A"}, -100, "", 0},
       "sequence keypress duration must be 0 or between 80 and 30000 milliseconds", 0},
      {"binding hold clamped up", {"command", "short", {}, 0, "", 0}, "", 80},
      {"binding hold clamped down", {"command", "long", {}, 0, "", 0}, "", 30000},
      {"no hold for literal keys", {"command", "", {"A"}, 0, "", 0}, "", 0},
      {"explicit hold", {"command", "short", {}, 300, "", 0}, "", 300},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    log_.clear();
    cmds_->cmds.clear();
    auto ex = Make({{"short", {"X"}}, {"long", {"Y"}}}, {{"short", 40}, {"long", 60000}});
    SequenceRun run{"k", {{"wait", "", {}, 0, "", 0}, tc.step, {"wait", "", {}, 0, "", 0}}, {}};
    EXPECT_EQ(ex->Execute(base::Context::Background(), run).Message(), tc.want);
    if (*tc.want) {
      EXPECT_EQ(Log().back(), "k 1/3 cancelled");
      EXPECT_TRUE(cmds_->cmds.empty());
    } else {
      ASSERT_EQ(cmds_->cmds.size(), 1u);
      EXPECT_EQ(cmds_->cmds[0].Duration, tc.hold);
    }
  }
}

TEST_F(SequenceRunner, FailuresStopTheRunUnchanged) {
  auto ex = Make();
  cmds_->fail = base::Error::New("key down failed");
  SequenceRun run{"f", {{"command", "", {"A"}, 0, "", 0}, {"tts", "", {}, 0, "never", 0}}, {}};
  EXPECT_EQ(ex->Execute(base::Context::Background(), run).Message(), "key down failed");
  EXPECT_TRUE(tts_->spoken.empty());
  run.Steps = {{"shrug", "", {}, 0, "", 0}, {"tts", "", {}, 0, "x", 0}};
  run.Execution = std::make_shared<SilentLease>();
  EXPECT_EQ(ex->Execute(base::Context::Background(), run).Message(),
            "sequence execution has no speech owner");
  EXPECT_EQ(Log().back(), "f 1/2 cancelled");  // the unknown step was skipped
}

}  // namespace
}  // namespace ombrel::sequence
