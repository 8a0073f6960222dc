// Command resolution's one test seam: the state of its own that the pipeline's test peers look
// into or set, and its steps they drive, each under the name it has in the stage.
#pragma once

#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/stage_seam.h"

namespace ombrel::engine {

class ResolutionStageTestPeer {
 public:
  // State, under the locks the stage itself takes for it.
  OMBREL_SEAM_STATE(ResolutionStage, currentResolveActivity)
  OMBREL_SEAM_STATE(ResolutionStage, dryRunAttemptTimeout)
  OMBREL_SEAM_STATE(ResolutionStage, quickReactCancelCh)
  OMBREL_SEAM_STATE(ResolutionStage, quickReactCancelWindow)
  OMBREL_SEAM_STATE(ResolutionStage, quickReactOperationID)
  OMBREL_SEAM_STATE(ResolutionStage, resolveActivityMu)
  OMBREL_SEAM_STATE(ResolutionStage, resolveBudget)
  OMBREL_SEAM_STATE(ResolutionStage, resolvePolicy)

  // Steps.
  OMBREL_SEAM_STEP(ResolutionStage, activeWindowTitle)
  OMBREL_SEAM_STEP(ResolutionStage, beginResolveActivity)
  OMBREL_SEAM_STEP(ResolutionStage, buildNaturalResolveRequest)
  OMBREL_SEAM_STEP(ResolutionStage, handleTestCommand)
  OMBREL_SEAM_STEP(ResolutionStage, resolveNaturalSpokenTranscript)
  OMBREL_SEAM_STEP(ResolutionStage, resolveTranscriptForOperation)
  OMBREL_SEAM_STEP(ResolutionStage, runExecuteCommandForOperation)
  OMBREL_SEAM_STEP(ResolutionStage, tryQuickReactForOperation)
};

}  // namespace ombrel::engine
