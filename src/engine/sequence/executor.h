// Plays one sequence run step by step: speak a line, wait, ask the player to confirm, press a
// key combination. Progress is reported after every step; the run stops at the first failure
// or cancellation. The executor keeps no state between runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/channel.h"
#include "base/time/clock.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/speech_output.h"

namespace ombrel::sequence {

inline constexpr int64_t kMaxWaitMs = 20000;
inline constexpr int64_t kDefaultConfirmationTimeoutMs = 10000;
inline constexpr int64_t kMinHoldMs = 80;
inline constexpr int64_t kMaxHoldMs = 30000;

class Executor final : public engine::SequenceRunner {
 public:
  using ProgressFunc = std::function<void(const engine::SequenceState&)>;

  Executor(std::shared_ptr<engine::CommandExecutor> cmd_exec,
           std::shared_ptr<engine::TTSEngine> tts,
           std::shared_ptr<base::Channel<std::string>> confirm_ch, ProgressFunc on_progress,
           std::map<std::string, std::vector<std::string>> bindings,
           std::map<std::string, int64_t> durations, base::Clock& clock);

  base::Error Execute(const base::Context& ctx, const engine::SequenceRun& run) override;

  // Waits for "yes"/"confirm" (none) or "no"/"cancel" ("canceled") on the confirmation
  // channel; "confirmation timeout" after timeout_ms (10 s when 0 or less).
  base::Error waitForConfirmation(const base::Context& ctx, int64_t timeout_ms);

 private:
  base::Error runStep(const base::Context& ctx, const engine::SequenceRun& run, size_t index);
  base::Error runTTSStep(const base::Context& ctx, const engine::SequenceRun& run,
                         const std::string& text);
  base::Error waitForStepDuration(const base::Context& ctx, int64_t duration_ms);
  base::Error runCommandStep(const engine::SequenceRun& run, const engine::SequenceRunStep& step);
  base::Error runConfirmationStep(const base::Context& ctx, const engine::SequenceRun& run,
                                  size_t index);
  void report(const engine::SequenceRun& run, int64_t index, const char* status);

  std::shared_ptr<engine::CommandExecutor> cmdExec_;
  std::shared_ptr<engine::TTSEngine> tts_;
  std::shared_ptr<base::Channel<std::string>> confirmCh_;
  ProgressFunc onProgress_;
  std::map<std::string, std::vector<std::string>> bindings_;
  std::map<std::string, int64_t> durations_;
  base::Clock& clock_;
};

std::shared_ptr<Executor> NewExecutor(std::shared_ptr<engine::CommandExecutor> cmd_exec,
                                      std::shared_ptr<engine::TTSEngine> tts,
                                      std::shared_ptr<base::Channel<std::string>> confirm_ch,
                                      Executor::ProgressFunc on_progress,
                                      std::map<std::string, std::vector<std::string>> bindings,
                                      std::map<std::string, int64_t> durations,
                                      base::Clock& clock = base::SystemClock());

}  // namespace ombrel::sequence
