// The operations of App that the UI calls.
#pragma once

#include "app/shell/app.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindApp(platform::BridgeTable& table, App& app);

}  // namespace ombrel::app
