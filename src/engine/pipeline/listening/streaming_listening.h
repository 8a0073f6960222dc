// What the streaming stage, which runs after it, reads of the listening stage: the state the
// pipeline reports, which a streaming request's state changes start from.
#pragma once

#include "engine/records/engine_state.h"

namespace ombrel::engine {

class StreamingListening {
 public:
  virtual EngineState currentPipelineState() = 0;

 protected:
  ~StreamingListening() = default;
};

}  // namespace ombrel::engine
