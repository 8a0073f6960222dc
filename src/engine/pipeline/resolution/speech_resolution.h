// What the speech stage, which runs after it, asks of command resolution: the resolve policy
// and the account that its variants and requests are stamped with, whether the gateway may be
// used, the fenced store of a variant, and the confirmation's resolve activity.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/gateway/records/policy_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/records/resolve_activity.h"

namespace ombrel::engine {

class SpeechResolution {
 public:
  // The zero snapshot when none is set; the caller holds mu.
  virtual const gateway::ResolvePolicySnapshot& resolvePolicyLocked() const = 0;
  // The caller holds mu.
  virtual std::function<std::string()> accountIDProviderLocked() const = 0;
  virtual bool canUseGateway() = 0;
  // Runs op only while the authority holds; returns whether it ran.
  virtual bool mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                                const gatewayResolveAuthority& a) = 0;
  virtual std::shared_ptr<ResolveActivityHandle> confirmationResolveActivity() = 0;

 protected:
  ~SpeechResolution() = default;
};

}  // namespace ombrel::engine
