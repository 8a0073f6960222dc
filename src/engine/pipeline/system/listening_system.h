// What the listening stage asks of the system assistant when a capture ends: whether it was the
// system chat's own, and so who owns it and which authority it was pinned to.
#pragma once

#include <string>

#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

struct systemChatSpeechFinish {
  std::string owner;
  bool discarded = false;
  bool isSystemChat = false;
  gatewayResolveAuthority pinned;
};

class ListeningSystem {
 public:
  virtual systemChatSpeechFinish finishSystemChatSpeechCapture(const speechCapture& capture) = 0;

 protected:
  ~ListeningSystem() = default;
};

}  // namespace ombrel::engine
