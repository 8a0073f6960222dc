// The streaming stage's one test seam: the step of its own that the pipeline's test peers
// drive, under the name it has in the stage.
#pragma once

#include "engine/pipeline/streaming/streaming_stage.h"
#include "engine/pipeline/stage_seam.h"

namespace ombrel::engine {

class StreamingStageTestPeer {
 public:
  OMBREL_SEAM_STEP(StreamingStage, routeStreamingRequest)
};

}  // namespace ombrel::engine
