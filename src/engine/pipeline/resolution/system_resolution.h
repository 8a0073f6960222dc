// What the system assistant asks of command resolution, which runs before it: the resolve
// authority it pins and fences its replies and actions with, the gateway-resolve slot its cloud
// request holds, and the outcome clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/concurrency/context.h"
#include "engine/gateway/client.h"
#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

class SystemResolution {
 public:
  // The resolve authority.
  virtual gatewayResolveAuthority captureGatewayResolveAuthorityWithToken(bool withToken) = 0;
  virtual bool gatewayResolveAuthorityUnchanged(const gatewayResolveAuthority& a) = 0;
  virtual bool gatewayResolveAuthorityStillCurrent(const gatewayResolveAuthority& a) = 0;
  virtual bool gatewayResolveAuthoritiesStillCurrent(
      const std::vector<gatewayResolveAuthority>& list) = 0;
  virtual bool mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                                const gatewayResolveAuthority& a) = 0;
  virtual bool mutateForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                                  const std::function<void()>& op) = 0;
  virtual base::Context gatewayResolveRequestContextForAuthority(
      const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
      const gatewayResolveAuthority& a) = 0;

  // The gateway-resolve slot.
  virtual std::pair<base::Context, uint64_t> beginGatewayResolve(
      std::optional<uint64_t> revision) = 0;
  virtual bool gatewayResolveStillCurrent(uint64_t seq,
                                          const gatewayResolveAuthority* a = nullptr) = 0;
  virtual bool claimGatewayResolve(uint64_t seq, const gatewayResolveAuthority& a) = 0;
  virtual void finishGatewayResolve(uint64_t seq) = 0;
  virtual void watchGatewayResolveAuthority(const base::Context& ctx, uint64_t seq,
                                            const gatewayResolveAuthority& a) = 0;
  virtual void cancelPendingGatewayResolveWork() = 0;

  // The outcome clock.
  virtual std::chrono::system_clock::time_point nowForOutcome() = 0;
  virtual int64_t elapsedOutcomeMs(std::chrono::system_clock::time_point start) = 0;

 protected:
  ~SystemResolution() = default;
};

}  // namespace ombrel::engine
