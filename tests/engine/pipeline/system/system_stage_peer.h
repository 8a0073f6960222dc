// The system assistant's one test seam: the state of its own that the pipeline's test peers
// look into, and its steps they drive, each under the name it has in the stage.
#pragma once

#include "engine/pipeline/stage_seam.h"
#include "engine/pipeline/system/system_stage.h"

namespace ombrel::engine {

class SystemStageTestPeer {
 public:
  // State, under the locks the stage itself takes for it.
  OMBREL_SEAM_STATE(SystemStage, pendingSystemAction)
  OMBREL_SEAM_STATE(SystemStage, systemTextMu)

  // Steps.
  OMBREL_SEAM_STEP(SystemStage, beginSystemChatTurn)
  OMBREL_SEAM_STEP(SystemStage, buildSystemRequest)
  OMBREL_SEAM_STEP(SystemStage, executeSettingsSearch)
  OMBREL_SEAM_STEP(SystemStage, handleSystemGatewayResponse)
  OMBREL_SEAM_STEP(SystemStage, handleSystemIntentWithTelemetry)
  OMBREL_SEAM_STEP(SystemStage, speakCurrentConfirmationCopy)
  OMBREL_SEAM_STEP(SystemStage, speakSystemCopy)
  OMBREL_SEAM_STEP(SystemStage, startSystemTranscriptResolve)
};

}  // namespace ombrel::engine
