// What the system assistant asks of the listening stage, which hears before it: the system-chat
// capture window it opens and closes, the wake word it re-arms after a reply, the routing of
// system-scope speech and typed lines, and the microphone's mute intent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time/clock.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/listening/routing_handoffs.h"

namespace ombrel::engine {

class SystemListening {
 public:
  // The system-chat window; "Locked": the caller holds mu.
  virtual bool systemChatWindowBusyLocked() const = 0;
  virtual void openSystemChatWindowLocked(base::MonoTime deadline,
                                          const gatewayResolveAuthority& authority,
                                          const std::string& ownerID) = 0;
  virtual void clearSystemChatWindowLocked() = 0;
  virtual bool systemChatWindowExpiresLocked(base::MonoTime deadline) const = 0;
  virtual bool cancelSystemChatWindowLocked() = 0;
  virtual std::optional<std::pair<bool, gatewayResolveAuthority>> claimSystemChatWindowLocked(
      const std::string& ownerID) = 0;

  // The wake word.
  virtual bool kwsGatedLocked() const = 0;
  virtual bool wakeWordFollowUpOpenLocked() const = 0;
  virtual void rearmWakeWord() = 0;

  // Routing.
  virtual std::shared_ptr<const speechRoutingHandoffs> currentRouting() = 0;
  virtual void SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs) = 0;
  virtual std::string normalizeTranscriptForRoutingMode(std::string_view text, bool lowerCase) = 0;
  virtual bool routeTextToConfirmation(const std::string& text, bool systemInput) = 0;

  // Returns whether the microphone was muted before; the caller holds mu.
  virtual bool toggleMicMutedLocked() = 0;

 protected:
  ~SystemListening() = default;
};

}  // namespace ombrel::engine
