// A recogniser that can exchange the engine behind it while the pipeline runs (a new
// recognition processor or language). Feeds and results hold the read lock, so a swap waits
// for a feed in progress and no feed reaches an engine that is being stopped; the swapped-out
// engine is stopped and closed on a task of its own, which Close waits for.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/errors/error.h"
#include "engine/pipeline/core/sync.h"
#include "engine/interfaces/speech_input.h"

namespace ombrel::engine {

class SwappableSTT final : public STTEngine,
                           public sttDiagnosticsProvider,
                           public sttSwapper,
                           public runtimeFaultReporter {
 public:
  explicit SwappableSTT(std::shared_ptr<STTEngine> current);
  ~SwappableSTT() override;

  base::Error Close() override;
  void FeedSamples(SampleSpan samples) override;
  STTResult GetFinalResult() override;
  std::string GetPartialResult() override;
  void Reset() override;
  base::Error Start() override;
  base::Error Stop() override;

  // The current engine's diagnostics; empty without the capability.
  std::map<std::string, std::string> Diagnostics() override;

  base::Error Swap(std::shared_ptr<STTEngine> replacement) override;

  // Given to the current engine and to every replacement that has the capability.
  void SetOnRuntimeFault(RuntimeFaultCallback cb) override;

 private:
  std::shared_mutex mu;
  std::shared_ptr<STTEngine> current;
  bool running = false;
  bool closed = false;
  RuntimeFaultCallback faultCB;
  TaskGroup cleanupWG;  // background stop and close of swapped-out engines
};

// "STT not initialized"
const base::Error& STTNotInitialized();

}  // namespace ombrel::engine
