// What command resolution asks of the response stage, which it hands a resolved command to: to
// execute a local result, to record a command that ends without acting, the recent history and
// running sequence a cloud resolve and quick react take into account, cancelling a composite's
// pause with the resolve in flight, a reply request stamped for a command, and the outcome
// clock. "Locked": the caller holds mu.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/records/resolve_result.h"
#include "engine/records/sequence_records.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class ResolutionResponse {
 public:
  virtual void executeCommandForOperation(const std::string& transcript,
                                          const naturalCommandRef& op,
                                          std::vector<gatewayResolveAuthority> authorities,
                                          const ResolveResult& result) = 0;
  // With no tracker.
  virtual void appendTerminalCommandOutcomeWithResponse(const std::string& transcript,
                                                        const std::string& source,
                                                        const naturalCommandRef& op,
                                                        const std::string& outcome,
                                                        const std::string& errorCategory) = 0;
  virtual const std::vector<gateway::HistoryEntry>& actionHistoryLocked() const = 0;
  virtual const std::optional<PreviousActionContext>& lastActionContextLocked() const = 0;
  virtual const std::optional<SequenceState>& sequenceStateLocked() const = 0;
  virtual void cancelCompositeDelay() = 0;
  virtual TTSRequest operationSpeechRequest(const naturalCommandRef& op, TTSRequest request) = 0;
  virtual std::chrono::nanoseconds elapsedOutcome(std::chrono::system_clock::time_point start) = 0;

 protected:
  ~ResolutionResponse() = default;
};

}  // namespace ombrel::engine
