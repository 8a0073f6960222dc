// The action log's methods as the UI calls them.
#pragma once

#include "app/actionlog/action_log_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindActionLogService(platform::BridgeTable& table, ActionLogService& s);

}  // namespace ombrel::app
