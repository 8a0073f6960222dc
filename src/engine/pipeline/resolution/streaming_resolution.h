// What the streaming stage asks of command resolution, which hands it its commands: the cloud
// resolve a request falls back to and its close, the authority check, cancelling the resolve in
// flight, and the outcome clock.
#pragma once

#include <chrono>
#include <string>

#include "engine/pipeline/core/records.h"
#include "engine/pipeline/resolution/natural_command.h"

namespace ombrel::engine {

class StreamingResolution {
 public:
  virtual void resolveViaGatewayForOperation(const std::string& text,
                                             const naturalCommandRef& op) = 0;
  // Nothing without a streaming request.
  virtual void finishStreamingResolve(const naturalCommandRef& op) = 0;
  virtual bool gatewayResolveAuthorityStillCurrent(const gatewayResolveAuthority& a) = 0;
  virtual void cancelPendingGatewayResolveWork() = 0;
  virtual std::chrono::system_clock::time_point nowForOutcome() = 0;

 protected:
  ~StreamingResolution() = default;
};

}  // namespace ombrel::engine
