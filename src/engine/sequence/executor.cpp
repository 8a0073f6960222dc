#include "engine/sequence/executor.h"

#include <algorithm>
#include <atomic>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/execution/execution_lease.h"

namespace ombrel::sequence {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> commandKeys(const engine::SequenceRunStep& step,
                                     const std::map<std::string, std::vector<std::string>>& b) {
  if (!step.ActionID.empty()) {
    auto it = b.find(step.ActionID);
    return it == b.end() ? std::vector<std::string>{} : it->second;
  }
  return step.Keys;
}

base::Result<int64_t> normaliseCommandDurationMs(int64_t ms) {
  if (ms < kMinHoldMs || ms > kMaxHoldMs) {
    return base::Fail(base::Error::New(
        "sequence keypress duration must be 0 or between 80 and 30000 milliseconds"));
  }
  return ms;
}

base::Result<int64_t> commandDurationMs(const engine::SequenceRunStep& step,
                                        const std::map<std::string, int64_t>& durations) {
  if (step.DurationMs != 0) return normaliseCommandDurationMs(step.DurationMs);
  if (step.ActionID.empty()) return 0;
  auto it = durations.find(step.ActionID);
  int64_t ms = it == durations.end() ? 0 : it->second;
  if (ms <= 0) return 0;
  return std::clamp(ms, kMinHoldMs, kMaxHoldMs);
}

}  // namespace

Executor::Executor(std::shared_ptr<engine::CommandExecutor> cmd_exec,
                   std::shared_ptr<engine::TTSEngine> tts,
                   std::shared_ptr<base::Channel<std::string>> confirm_ch,
                   ProgressFunc on_progress,
                   std::map<std::string, std::vector<std::string>> bindings,
                   std::map<std::string, int64_t> durations, base::Clock& clock)
    : cmdExec_(std::move(cmd_exec)),
      tts_(std::move(tts)),
      confirmCh_(std::move(confirm_ch)),
      onProgress_(std::move(on_progress)),
      bindings_(std::move(bindings)),
      durations_(std::move(durations)),
      clock_(clock) {}

std::shared_ptr<Executor> NewExecutor(std::shared_ptr<engine::CommandExecutor> cmd_exec,
                                      std::shared_ptr<engine::TTSEngine> tts,
                                      std::shared_ptr<base::Channel<std::string>> confirm_ch,
                                      Executor::ProgressFunc on_progress,
                                      std::map<std::string, std::vector<std::string>> bindings,
                                      std::map<std::string, int64_t> durations,
                                      base::Clock& clock) {
  return std::make_shared<Executor>(std::move(cmd_exec), std::move(tts), std::move(confirm_ch),
                                    std::move(on_progress), std::move(bindings),
                                    std::move(durations), clock);
}

void Executor::report(const engine::SequenceRun& run, int64_t index, const char* status) {
  auto count = static_cast<int64_t>(run.Steps.size());
  if (auto* p = dynamic_cast<engine::ActionExecutionProgress*>(run.Execution.get())) {
    p->Progress(run.Name, index, count, status);
  }
  if (onProgress_) onProgress_(engine::SequenceState{run.Name, index, count, status});
}

base::Error Executor::Execute(const base::Context& ctx, const engine::SequenceRun& run) {
  for (size_t i = 0; i < run.Steps.size(); ++i) {
    auto index = static_cast<int64_t>(i);
    if (base::Error err = ctx.Err()) {
      report(run, index, "cancelled");
      return err;
    }
    report(run, index, "running");
    if (base::Error err = runStep(ctx, run, i)) {
      report(run, index, "cancelled");
      return err;
    }
  }
  report(run, static_cast<int64_t>(run.Steps.size()), "complete");
  return {};
}

base::Error Executor::runStep(const base::Context& ctx, const engine::SequenceRun& run,
                              size_t index) {
  const engine::SequenceRunStep& step = run.Steps[index];
  if (step.Type == "tts") return runTTSStep(ctx, run, step.Text);
  if (step.Type == "wait") return waitForStepDuration(ctx, step.DurationMs);
  if (step.Type == "command") return runCommandStep(run, step);
  if (step.Type == "confirmation") return runConfirmationStep(ctx, run, index);
  return {};
}

base::Error Executor::runTTSStep(const base::Context& ctx, const engine::SequenceRun& run,
                                 const std::string& text) {
  if (run.Execution) {
    auto* speaker = dynamic_cast<engine::ActionExecutionSpeaker*>(run.Execution.get());
    if (!speaker) return base::Error::New("sequence execution has no speech owner");
    return speaker->Speak(ctx, text);
  }
  if (!tts_) return base::Error::New("sequence has no speech engine");
  auto done = std::make_shared<base::Channel<bool>>(1);
  tts_->SetOnComplete([done] { done->TrySend(true); });
  TRY(tts_->Speak(text, ""));
  auto got = done->Receive(ctx);
  if (!got) return got.error();
  return {};
}

base::Error Executor::waitForStepDuration(const base::Context& ctx, int64_t duration_ms) {
  if (duration_ms <= 0) return {};
  return clock_.Sleep(ctx, std::chrono::milliseconds(std::min(duration_ms, kMaxWaitMs)));
}

base::Error Executor::runCommandStep(const engine::SequenceRun& run,
                                     const engine::SequenceRunStep& step) {
  std::vector<std::string> keys = commandKeys(step, bindings_);
  if (keys.empty()) return base::Error::New("sequence binding definition unavailable");
  int64_t hold = TRY(commandDurationMs(step, durations_));
  if (!cmdExec_) return base::Error::New("sequence has no command executor");
  engine::ExecutorCommand cmd;
  cmd.Type = "key_combo";
  cmd.Keys = std::move(keys);
  cmd.Duration = hold;
  cmd.Execution = run.Execution;
  return cmdExec_->Execute(cmd);
}

base::Error Executor::runConfirmationStep(const base::Context& ctx,
                                          const engine::SequenceRun& run, size_t index) {
  const engine::SequenceRunStep& step = run.Steps[index];
  TRY(runTTSStep(ctx, run, step.Text));
  report(run, static_cast<int64_t>(index), "confirming");
  return waitForConfirmation(ctx, step.TimeoutMs);
}

base::Error Executor::waitForConfirmation(const base::Context& ctx, int64_t timeout_ms) {
  if (timeout_ms <= 0) timeout_ms = kDefaultConfirmationTimeoutMs;
  base::CancelableContext wait = base::WithCancel(ctx);
  base::ScopedCancel release(wait.cancel);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  base::Timer timer = clock_.AfterFunc(std::chrono::milliseconds(timeout_ms),
                                       [timed_out, cancel = wait.cancel] {
                                         timed_out->store(true);
                                         cancel();
                                       });
  // Without the pipeline's channel no answer can come; the timer or the context ends it.
  auto channel = confirmCh_ ? confirmCh_ : std::make_shared<base::Channel<std::string>>(1);
  base::Error result;
  for (;;) {
    auto answer = channel->Receive(wait.ctx);
    if (!answer) {
      if (base::Error err = ctx.Err()) {
        result = err;
      } else if (timed_out->load()) {
        result = base::Error::New("confirmation timeout");
      } else {
        result = answer.error();  // the channel was closed
      }
      break;
    }
    std::string a = base::ToLowerSimple(base::TrimUnicodeSpace(*answer));
    if (a == "yes" || a == "confirm") break;
    if (a == "no" || a == "cancel") {
      result = base::Error::New("canceled");
      break;
    }
  }
  timer.Stop();
  return result;
}

}  // namespace ombrel::sequence
