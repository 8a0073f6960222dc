// What the response stage asks of the streaming session, for the streaming commands it acts on:
// whether a command answers a held clarification question, whether it may act now and, under
// the coordinator, move the state, and its command replies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/streaming/streaming_request.h"
#include "engine/records/engine_state.h"

namespace ombrel::engine {

class ResponseStreaming {
 public:
  virtual bool answersStreamingClarification(const naturalCommandRef& op) = 0;
  // Waits while a newer request is still unrouted.
  virtual bool streamingActionAllowed(const naturalCommandRef& op) = 0;
  // Never call it with mu held.
  virtual streamingCoordinatorRef streamingCoordinator() = 0;
  // The new revision, 0 when nothing changed.
  virtual uint64_t transitionStateUnderStreamingRequest(
      const naturalCommandRef& op,
      const std::function<std::optional<EngineState>(EngineState)>& decide) = 0;
  // Returns its text.
  virtual std::string speakStreamingCopy(const naturalCommandRef& op, const std::string& key) = 0;

 protected:
  ~ResponseStreaming() = default;
};

}  // namespace ombrel::engine
