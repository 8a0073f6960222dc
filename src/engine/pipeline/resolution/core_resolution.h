// What the core asks of command resolution when it cancels work in flight: to drop the gateway
// resolves and the guided command's arming, and to stop a quick-react wait whose authority moved.
#pragma once

#include <string>

namespace ombrel::engine {

class CoreResolution {
 public:
  virtual void cancelPendingGatewayResolveWork() = 0;
  virtual void cancelQuickReactOnAuthorityChange() = 0;
  virtual void clearGuidedCommandArming(const std::string& recoveryReason) = 0;

 protected:
  ~CoreResolution() = default;
};

}  // namespace ombrel::engine
