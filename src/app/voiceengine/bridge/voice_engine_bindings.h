// The voice engine service's operations as the UI calls them (those built so far; any other
// method of the object is an unknown method).
#pragma once

#include <memory>

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class VoiceEngineService;
class SystemChatHistory;

void BindVoiceEngineService(platform::BridgeTable& table, VoiceEngineService& service,
                            std::shared_ptr<SystemChatHistory> chat);

}  // namespace ombrel::app
