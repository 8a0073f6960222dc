// The execution lease for a command that acts: reused when the command's authorities already
// carry a live one (nested steps share it), otherwise taken from the owner, which ends the
// execution of the previous command first, and stamped into every authority handed out.
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/response/response_stage.h"

namespace ombrel::engine {

std::pair<std::shared_ptr<actionExecutionLease>, std::vector<gatewayResolveAuthority>>
ResponseStage::beginActionExecution(const naturalCommandRef& given,
                               const std::vector<gatewayResolveAuthority>& authorities) {
  naturalCommandRef op = given;
  for (const auto& a : authorities) {
    if (op) break;
    op = a.streamingOperation;
  }
  for (const auto& a : authorities) {
    if (!a.execution) continue;
    if (a.execution->allowed()) return {a.execution, authorities};
    return {nullptr, authorities};
  }
  // A streaming request acts in its own context and by its ordinal, and only once the
  // ordering of actions lets it; every other command acts outside a session.
  auto mayAct = [&] {
    return streaming_->streamingActionAllowed(op) &&
           resolution_->gatewayResolveAuthoritiesStillCurrent(authorities);
  };
  if (!mayAct()) return {nullptr, authorities};
  const streamingRequestRef streamed = op ? op->streaming : nullptr;
  std::shared_ptr<actionExecutionLease> lease = actionExecutionOwner->acquireForOrdinal(
      streamed ? streamed->ctx : base::Context::Background(), streamed ? streamed->ordinal : 0);
  if (!lease) return {nullptr, authorities};
  if (!mayAct()) {
    lease->finish();
    return {nullptr, authorities};
  }
  std::vector<gatewayResolveAuthority> stamped = authorities;
  if (stamped.empty()) {
    gatewayResolveAuthority a = resolution_->captureGatewayResolveAuthorityWithToken(true);
    a.localControl = true;
    a.profileScoped = true;
    stamped.push_back(std::move(a));
  }
  for (auto& a : stamped) a.execution = lease;
  return {lease, stamped};
}

}  // namespace ombrel::engine
