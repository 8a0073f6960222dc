// The execution lease: only one action executes at a time, and a newer command cancels the
// older one's lease. Executors, the sequence runner and the axis interpolator run every input
// through the lease so that input stops the moment it is cancelled.
#pragma once

#include <functional>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::engine {

class ActionExecutionScope {
 public:
  virtual ~ActionExecutionScope() = default;
  // Done when the lease is cancelled.
  virtual base::Context Context() const = 0;
  // Runs send unless the lease is cancelled; a cancelled lease refuses it with its error.
  virtual base::Error Input(const std::function<base::Error()>& send) = 0;
  // Marks that releasing held input failed, so the lease's owner can recover the device.
  virtual void ReleaseFailed() = 0;
};

}  // namespace ombrel::engine
