// The speech stage's one test seam: the queues and state of its own that the pipeline's test
// peers look into, and its steps they drive, each under the name it has in the stage.
#pragma once

#include "engine/pipeline/speech/speech_stage.h"
#include "engine/pipeline/stage_seam.h"

namespace ombrel::engine {

class SpeechStageTestPeer {
 public:
  // State, under the locks the stage itself takes for it.
  OMBREL_SEAM_STATE(SpeechStage, ttsQueue)
  OMBREL_SEAM_STATE(SpeechStage, ttsCancelCh)
  OMBREL_SEAM_STATE(SpeechStage, streamingSpeechMode)
  OMBREL_SEAM_STATE(SpeechStage, thinkingFillers)
  OMBREL_SEAM_STATE(SpeechStage, ttsVariantEnricher)

  // Steps.
  OMBREL_SEAM_STEP(SpeechStage, getThinkingFillerDelay)
  OMBREL_SEAM_STEP(SpeechStage, speechCoordinator)
};

}  // namespace ombrel::engine
