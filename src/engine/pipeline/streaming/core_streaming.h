// What the core asks of the streaming stage when it stops or invalidates: to cancel every
// streaming request and to end the streaming session.
#pragma once

namespace ombrel::engine {

class CoreStreaming {
 public:
  virtual void cancelAllStreamingRequests() = 0;
  virtual void invalidateStreamingSession() = 0;

 protected:
  ~CoreStreaming() = default;
};

}  // namespace ombrel::engine
