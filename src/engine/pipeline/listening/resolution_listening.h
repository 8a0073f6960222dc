// What command resolution, which runs after it, asks of the listening stage: the routing it
// installs its hand-offs into and the transcript forms it reads, the reported state, the modes
// and windows that change how a command is resolved (performance, test command, system chat,
// the wake words), quick react's speech generation, and when the transcript was ready.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time/clock.h"
#include "engine/pipeline/listening/routing_handoffs.h"
#include "engine/records/engine_state.h"

namespace ombrel::engine {

class ResolutionListening {
 public:
  // Routing and the transcript.
  virtual std::shared_ptr<const speechRoutingHandoffs> currentRouting() = 0;
  virtual void SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs) = 0;
  virtual std::string normalizeTranscriptForRoutingMode(std::string_view text, bool lowerCase) = 0;
  // The system confirmation decision of the text, and whether it gave one.
  virtual std::pair<std::string, bool> confirmationDecision(const std::string& text) = 0;
  virtual EngineState currentPipelineState() = 0;

  // "Locked": the caller holds mu.
  virtual bool performanceModeLocked() const = 0;
  virtual bool testModeActiveLocked() const = 0;
  virtual std::optional<EngineState> switchTestModeLocked(bool active, const std::string& profileID,
                                                          const std::string& sessionToken) = 0;
  virtual bool testSessionCurrentLocked(uint64_t generation) const = 0;
  virtual bool systemChatWindowBusyLocked() const = 0;
  virtual std::pair<std::string, std::string> wakeWordsLocked() const = 0;  // (system, profile)
  virtual uint64_t quickReactSpeechGenerationLocked() const = 0;
  virtual base::WallTime transcriptReadyAtLocked() const = 0;

 protected:
  ~ResolutionListening() = default;
};

}  // namespace ombrel::engine
