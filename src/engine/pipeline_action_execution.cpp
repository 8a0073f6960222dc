// The execution lease for a command that acts: reused when the command's authorities already
// carry a live one (nested steps share it), otherwise taken from the owner, which ends the
// execution of the previous command first, and stamped into every authority handed out.
#include "engine/pipeline.h"

namespace ombrel::engine {

std::pair<std::shared_ptr<ActionExecutionLease>, std::vector<gatewayResolveAuthority>>
Pipeline::beginActionExecution(const naturalCommandRef&,
                               const std::vector<gatewayResolveAuthority>& authorities) {
  for (const auto& a : authorities) {
    if (!a.execution) continue;
    if (a.execution->allowed()) return {a.execution, authorities};
    return {nullptr, authorities};
  }
  // Streaming requests bring their own context and ordinal; until they run, every command
  // acts outside a streaming session (ordinal 0, background context).
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) return {nullptr, authorities};
  std::shared_ptr<ActionExecutionLease> lease =
      actionExecutionOwner->acquireForOrdinal(base::Context::Background(), 0);
  if (!lease) return {nullptr, authorities};
  if (!gatewayResolveAuthoritiesStillCurrent(authorities)) {
    lease->finish();
    return {nullptr, authorities};
  }
  std::vector<gatewayResolveAuthority> stamped = authorities;
  if (stamped.empty()) {
    gatewayResolveAuthority a = captureGatewayResolveAuthorityWithToken(true);
    a.localControl = true;
    a.profileScoped = true;
    stamped.push_back(std::move(a));
  }
  for (auto& a : stamped) a.execution = lease;
  return {lease, stamped};
}

}  // namespace ombrel::engine
