// What a later stage reads back of the listening stage: when the utterance's transcript was
// ready, from which the outcome's latency is counted. Answered under the pipeline's mu.
#pragma once

#include "base/time/clock.h"

namespace ombrel::engine {

class TranscriptReadyTime {
 public:
  // Zero before the first transcript. The caller holds the pipeline's mu.
  virtual base::WallTime transcriptReadyAtLocked() const = 0;

 protected:
  ~TranscriptReadyTime() = default;
};

}  // namespace ombrel::engine
