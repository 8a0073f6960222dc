// What the response stage asks of command resolution, which hands it every resolved command:
// the resolve authority it acts, mutates and saves under and the state it moves for a command,
// the command hand-offs it installs its handlers into, the checks of an action (known, always
// confirmed, a composite's pair), the guided command and quick-react cycle a command ends, a
// streaming command's thinking filler and the close of its resolve, the resolve policy a reply
// is cached under, and the outcome clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gateway/records/policy_records.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"
#include "engine/records/engine_state.h"
#include "engine/records/resolve_result.h"

namespace ombrel::engine {

class ResponseResolution {
 public:
  // The composite check: exactly two distinct known actions, neither a composite, the delay in
  // 0..10,000 ms (300 ms when absent). Tests as true when executable.
  struct compositePreflight {
    std::chrono::milliseconds delay{0};
    bool executable = false;
    std::string first, second;  // trimmed; empty when not executable
    explicit operator bool() const { return executable; }
  };

  // The authority.
  virtual gatewayResolveAuthority captureGatewayResolveAuthorityWithToken(bool withToken) = 0;
  virtual bool gatewayResolveAuthorityStillCurrent(const gatewayResolveAuthority& a) = 0;
  virtual bool gatewayResolveAuthoritiesStillCurrent(
      const std::vector<gatewayResolveAuthority>& list) = 0;
  virtual bool mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                                const gatewayResolveAuthority& a) = 0;
  virtual bool actForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                               const std::function<void()>& input) = 0;
  virtual gatewayResolveAuthority localExecutionAuthorityForResult(const naturalCommandRef& op,
                                                                   const ResolveResult& result) = 0;
  // False when the authority refused it.
  virtual bool saveLearnedRuleUnderAuthority(const std::string& logLabel,
                                             const std::string& profileID, gateway::NewRule rule,
                                             const ttsVariantRequestContext& speech,
                                             const gatewayResolveAuthority& a) = 0;
  // The zero snapshot when none is set; the caller holds mu.
  virtual const gateway::ResolvePolicySnapshot& resolvePolicyLocked() const = 0;

  // The engine state of a command.
  virtual void setStateForOperation(const naturalCommandRef& op, EngineState next) = 0;
  virtual bool transitionStateRevisionForOperation(
      uint64_t revision, EngineState from, EngineState to, const naturalCommandRef& op,
      const std::vector<gatewayResolveAuthority>& authorities) = 0;

  // The hand-offs.
  virtual std::shared_ptr<const naturalCommandHandoffs> currentCommandHandoffs() = 0;
  virtual void SetNaturalCommandHandoffs(naturalCommandHandoffs handoffs) = 0;

  // The action's checks.
  virtual bool hasKnownBindingAction(const std::string& actionID) = 0;
  virtual bool requiresAlwaysConfirm(const std::string& actionID) = 0;
  virtual compositePreflight preflightCompositeActions(const std::vector<std::string>& actions,
                                                       std::optional<int64_t> delayMs) = 0;

  // The command's guided command and quick-react cycle.
  virtual void reportGuidedCommandExecuting(const naturalCommandRef& op) = 0;
  virtual void failGuidedCommand(const naturalCommandRef& op, const std::string& reason) = 0;
  virtual void completeGuidedCommand(const naturalCommandRef& op, bool success) = 0;
  virtual bool quickReactCycleOwned(const naturalCommandRef& op) = 0;

  // A streaming command.
  virtual std::function<void()> startStreamingProgress(const naturalCommandRef& op) = 0;
  // Nothing without a streaming request.
  virtual void finishStreamingResolve(const naturalCommandRef& op) = 0;

  // The outcome clock.
  virtual std::chrono::system_clock::time_point nowForOutcome() = 0;
  virtual int64_t elapsedOutcomeMs(std::chrono::system_clock::time_point start) = 0;

 protected:
  ~ResponseResolution() = default;
};

}  // namespace ombrel::engine
