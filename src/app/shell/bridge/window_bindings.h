// The window operations of the UI's own title bar (the window is frameless): minimise, close
// and move, bound on the App object.
#pragma once

#include "app/shell/bridge/shell_adapters.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

// Without an attached shell the calls do nothing. shell outlives the table.
void BindWindowOperations(platform::BridgeTable& table, ShellLink& shell);

}  // namespace ombrel::app
