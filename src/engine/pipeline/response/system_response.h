// What the system assistant asks of the response stage, which acts before it speaks: the
// execution lease its intents take, cancelling the action or the sequence that runs.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/execution/execution_lease.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/resolution/natural_command.h"

namespace ombrel::engine {

class SystemResponse {
 public:
  virtual const std::shared_ptr<ActionExecutionOwner>& executionOwner() const = 0;
  virtual std::pair<std::shared_ptr<actionExecutionLease>, std::vector<gatewayResolveAuthority>>
  beginActionExecution(const naturalCommandRef& op,
                       const std::vector<gatewayResolveAuthority>& authorities) = 0;
  // The caller holds mu.
  virtual bool sequenceRunLiveLocked() const = 0;
  virtual void CancelSequence() = 0;

 protected:
  ~SystemResponse() = default;
};

}  // namespace ombrel::engine
