// What the listening stage, which hands it its commands, asks of command resolution: the resolve
// authority a capture is pinned to, and to stop the work a new utterance makes stale (the
// gateway resolves in flight, the quick-react wait).
#pragma once

#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

class ListeningResolution {
 public:
  virtual gatewayResolveAuthority captureGatewayResolveAuthorityWithToken(bool withToken) = 0;
  virtual void cancelPendingGatewayResolveWork() = 0;
  virtual void cancelQuickReactOnSpeech() = 0;

 protected:
  ~ListeningResolution() = default;
};

}  // namespace ombrel::engine
