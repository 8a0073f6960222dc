// What command resolution asks of the streaming session, which runs its streaming commands: to
// prepare such a command and route a clarification answer, the coordinator and a request's
// resolve slot (begun, checked by sequence, finished), the streamed cloud resolve with its
// rejected turn, held question and result, whether a command may act now and move the state,
// its command replies, and cancelling the streaming actions with the resolve in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/streaming/streaming_request.h"
#include "engine/records/engine_state.h"

namespace ombrel::engine {

class ResolutionStreaming {
 public:
  // Never call it with mu held.
  virtual streamingCoordinatorRef streamingCoordinator() = 0;
  // False when the command must not proceed.
  virtual bool prepareStreamingOperation(const std::string& transcript,
                                         const naturalCommandRef& op) = 0;
  virtual bool routeStreamingClarificationAnswer(const std::string& transcript) = 0;

  // (transport context, ordinal | bit 63).
  virtual std::pair<base::Context, uint64_t> beginStreamingResolve(const streamingRequestRef& r) = 0;
  virtual streamingRequestRef streamingRequestForSequence(uint64_t sequence) = 0;
  virtual bool streamingSequenceStillCurrent(uint64_t sequence) = 0;
  virtual void finishStreamingRequest(const streamingRequestRef& r) = 0;

  virtual base::Result<gateway::AIResponse> streamNaturalCommand(
      const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
      const naturalCommandRef& op, std::chrono::nanoseconds budget,
      gateway::ResolveRequest req) = 0;
  virtual void replaceRejectedStreamingTurn(const naturalCommandRef& op,
                                            const std::string& commandID) = 0;
  virtual bool holdStreamingClarification(const naturalCommandRef& op,
                                          const gateway::AIResponse& r) = 0;
  virtual void emitStreamingResult(const streamingRequestRef& r, const std::string& status,
                                   const gateway::AIResponse* response) = 0;

  // Waits while a newer request is still unrouted.
  virtual bool streamingActionAllowed(const naturalCommandRef& op) = 0;
  // The new revision, 0 when nothing changed.
  virtual uint64_t transitionStateUnderStreamingRequest(
      const naturalCommandRef& op,
      const std::function<std::optional<EngineState>(EngineState)>& decide) = 0;
  // Returns its text.
  virtual std::string speakStreamingCopy(const naturalCommandRef& op, const std::string& key) = 0;
  virtual void cancelStreamingActions() = 0;

 protected:
  ~ResolutionStreaming() = default;
};

}  // namespace ombrel::engine
