// The window operations of the UI's own title bar (the window is frameless): minimise, close
// and move, bound on the App object.
#pragma once

#include <functional>

#include "platform/shell/bridge_table.h"
#include "platform/shell/shell_context.h"

namespace ombrel::app {

// shell gives the running shell, or null before it starts; the calls then do nothing.
void BindWindowOperations(platform::BridgeTable& table, std::function<platform::ShellContext*()> shell);

}  // namespace ombrel::app
