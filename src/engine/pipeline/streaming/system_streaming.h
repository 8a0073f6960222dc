// What the system assistant asks of the streaming stage: a streaming resolve of its request,
// with the transport context and ordinal the reply is fenced by.
#pragma once

#include <cstdint>
#include <string>

#include "base/concurrency/context.h"
#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

struct streamingSystemResolve {
  base::Context ctx = base::Context::Background();
  uint64_t sequence = 0;
  bool started = false;
  gatewayResolveAuthority authority;
};

class SystemStreaming {
 public:
  virtual streamingSystemResolve beginStreamingSystemResolve(const std::string& transcript,
                                                             gatewayResolveAuthority authority) = 0;

 protected:
  ~SystemStreaming() = default;
};

}  // namespace ombrel::engine
