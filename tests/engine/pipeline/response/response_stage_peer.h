// The response stage's one test seam: the state and the steps of its own that the pipeline's
// test peers look into or drive, each under the name it has in the stage.
#pragma once

#include "engine/pipeline/response/response_stage.h"
#include "engine/pipeline/stage_seam.h"

namespace ombrel::engine {

class ResponseStageTestPeer {
 public:
  // State, under the locks the stage itself takes for it.
  OMBREL_SEAM_STATE(ResponseStage, actionExecutionOwner)
  OMBREL_SEAM_STATE(ResponseStage, compositeCancelCh)
  OMBREL_SEAM_STATE(ResponseStage, confirmCh)
  OMBREL_SEAM_STATE(ResponseStage, seqConfirmCh)
  OMBREL_SEAM_STATE(ResponseStage, seqCancel)
  OMBREL_SEAM_STATE(ResponseStage, seqState)
  OMBREL_SEAM_STATE(ResponseStage, seqQueue)
  OMBREL_SEAM_STATE(ResponseStage, seqExecution)
  OMBREL_SEAM_STATE(ResponseStage, lastActionContext)

  // Steps.
  OMBREL_SEAM_STEP(ResponseStage, actionHistoryCopy)
  OMBREL_SEAM_STEP(ResponseStage, appendActionLogEntry)
  OMBREL_SEAM_STEP(ResponseStage, appendActionLogEntryWithResponse)
  OMBREL_SEAM_STEP(ResponseStage, beginCompositeExecution)
  OMBREL_SEAM_STEP(ResponseStage, cacheAIResponseTTSForAuthority)
  OMBREL_SEAM_STEP(ResponseStage, commitSelectedPrivateCacheEntryForOperation)
  OMBREL_SEAM_STEP(ResponseStage, dispatchSequenceForOperation)
  OMBREL_SEAM_STEP(ResponseStage, executeBoundedCompositeWithReceipt)
  OMBREL_SEAM_STEP(ResponseStage, executeCommandNowWithLocalTTSDeferralForOutcome)
  OMBREL_SEAM_STEP(ResponseStage, handleAIResponseWithTTSContextForOperation)
  OMBREL_SEAM_STEP(ResponseStage, newActionLogEntryWithCommandID)
  OMBREL_SEAM_STEP(ResponseStage, newBindingExecution)
  OMBREL_SEAM_STEP(ResponseStage, recordSuccessfulActionContext)
  OMBREL_SEAM_STEP(ResponseStage, speakDeferredActionTTSForAuthorityWithResponse)
  OMBREL_SEAM_STEP(ResponseStage, transcriptReadyLatencyMs)
  OMBREL_SEAM_STEP(ResponseStage, waitForAlwaysConfirm)
};

}  // namespace ombrel::engine
