// What the core asks of the response stage: the execution owner it closes on stop and asks
// about input steps, the sequence work and last action a profile change drops, and where an
// invalidated confirmation's "no" goes. "Locked": the caller holds mu.
#pragma once

#include <memory>

#include "base/concurrency/context.h"
#include "engine/execution/execution_lease.h"
#include "engine/pipeline/core/queue.h"

namespace ombrel::engine {

class CoreResponse {
 public:
  virtual const std::shared_ptr<ActionExecutionOwner>& executionOwner() const = 0;
  virtual base::CancelFunc clearSequenceWorkLocked() = 0;
  virtual void forgetLastActionLocked() = 0;
  virtual std::shared_ptr<LoopQueue<bool>> confirmationRepliesLocked() const = 0;
  virtual bool sendSharedConfirmation(bool confirmed) = 0;

 protected:
  ~CoreResponse() = default;
};

}  // namespace ombrel::engine
