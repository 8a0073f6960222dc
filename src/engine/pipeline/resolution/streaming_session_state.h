// The streaming session's record: the coordinator of streaming requests and the expiry timers
// of held clarification questions.
#pragma once

#include <mutex>
#include <vector>

#include "base/clock.h"
#include "engine/pipeline/resolution/streaming_request.h"

namespace ombrel::engine {

struct StreamingState {
  streamingCoordinatorRef streamingCoord;  // mu; set once
  // Each held question's expiry timer (streamingTimersMu); stopped with the pipeline.
  std::mutex streamingTimersMu;
  std::vector<base::Timer> streamingQuestionTimers;
};

}  // namespace ombrel::engine
