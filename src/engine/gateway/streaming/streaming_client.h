// How holders of the gateway client ask for streamed resolution.
#pragma once

#include <functional>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/records/records.h"
#include "engine/gateway/streaming/streaming_event.h"

namespace ombrel::gateway {

// Receives every valid event of the request, in order, on the caller's thread.
using StreamEventCallback = std::function<void(const StreamEvent&)>;

class StreamingClient {
 public:
  virtual ~StreamingClient() = default;
  virtual base::Result<AIResponse> ResolveIntentStream(const base::Context& ctx,
                                                       const ResolveRequest& req,
                                                       const StreamEventCallback& callback) = 0;
};

}  // namespace ombrel::gateway
