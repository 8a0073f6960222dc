// The response stage's one test seam: the state and the steps of its own that the pipeline's
// test peers look into or drive, each under the name it has in the stage.
#pragma once

#include <utility>

#include "engine/pipeline/response/response_stage.h"

namespace ombrel::engine {

#define OMBREL_RESPONSE_STATE(name) \
  static auto& name(ResponseStage& r) { return r.name; }
// A step as a function of the stage and the step's own parameters, so the call's arguments
// convert (a brace list included) as they do on the stage.
#define OMBREL_RESPONSE_STEP(name) static constexpr auto name = &Step<&ResponseStage::name>::call;

class ResponseStageTestPeer {
  template <auto M>
  struct Step;
  template <typename R, typename... A, R (ResponseStage::*M)(A...)>
  struct Step<M> {
    static R call(ResponseStage& r, A... a) { return (r.*M)(std::forward<A>(a)...); }
  };
  template <typename R, typename... A, R (ResponseStage::*M)(A...) const>
  struct Step<M> {
    static R call(ResponseStage& r, A... a) { return (r.*M)(std::forward<A>(a)...); }
  };

 public:
  // State, under the locks the stage itself takes for it.
  OMBREL_RESPONSE_STATE(actionExecutionOwner)
  OMBREL_RESPONSE_STATE(compositeCancelCh)
  OMBREL_RESPONSE_STATE(confirmCh)
  OMBREL_RESPONSE_STATE(seqConfirmCh)
  OMBREL_RESPONSE_STATE(seqCancel)
  OMBREL_RESPONSE_STATE(seqState)
  OMBREL_RESPONSE_STATE(seqQueue)
  OMBREL_RESPONSE_STATE(seqExecution)
  OMBREL_RESPONSE_STATE(lastActionContext)

  // Steps.
  OMBREL_RESPONSE_STEP(actionHistoryCopy)
  OMBREL_RESPONSE_STEP(appendActionLogEntry)
  OMBREL_RESPONSE_STEP(appendActionLogEntryWithResponse)
  OMBREL_RESPONSE_STEP(beginCompositeExecution)
  OMBREL_RESPONSE_STEP(cacheAIResponseTTSForAuthority)
  OMBREL_RESPONSE_STEP(commitSelectedPrivateCacheEntryForOperation)
  OMBREL_RESPONSE_STEP(dispatchSequenceForOperation)
  OMBREL_RESPONSE_STEP(executeBoundedCompositeWithReceipt)
  OMBREL_RESPONSE_STEP(executeCommandNowWithLocalTTSDeferralForOutcome)
  OMBREL_RESPONSE_STEP(handleAIResponseWithTTSContextForOperation)
  OMBREL_RESPONSE_STEP(newActionLogEntryWithCommandID)
  OMBREL_RESPONSE_STEP(newBindingExecution)
  OMBREL_RESPONSE_STEP(recordSuccessfulActionContext)
  OMBREL_RESPONSE_STEP(speakDeferredActionTTSForAuthorityWithResponse)
  OMBREL_RESPONSE_STEP(transcriptReadyLatencyMs)
  OMBREL_RESPONSE_STEP(waitForAlwaysConfirm)
};

#undef OMBREL_RESPONSE_STATE
#undef OMBREL_RESPONSE_STEP

}  // namespace ombrel::engine
