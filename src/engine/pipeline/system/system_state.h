// The system assistant's record: the owner of the current system-chat turn, the one action
// held for a yes or no, the built-in command registry and the intent that is running.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "engine/gateway/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/systemcmd/system_registry.h"

namespace ombrel::engine {

// An action the gateway proposed, held until the user answers or it expires.
struct pendingSystemActionRecord {
  uint64_t id = 0;  // tells a replaced action from its successor
  gateway::AIResponse response;
  base::MonoTime expiresAt;
  gatewayResolveAuthority authority;
  bool hasAuthority = false;
  std::string ownerID;
};

struct SystemState {
  std::string systemChatOwnerID;  // mu
  // Typed submissions one at a time; taken without waiting.
  std::mutex systemTextMu;
  std::optional<pendingSystemActionRecord> pendingSystemAction;  // mu
  uint64_t pendingSystemActionSeq = 0;                            // mu
  // Absent means no local controls for a signed-out user.
  std::shared_ptr<const systemcmd::SystemRegistry> sysRegistry =
      std::make_shared<const systemcmd::SystemRegistry>();  // mu
  // One intent at a time; the flag belongs to the intent that holds the mutex.
  std::mutex systemActionMu;
  bool systemActionSucceeded = false;  // mu
};

}  // namespace ombrel::engine
