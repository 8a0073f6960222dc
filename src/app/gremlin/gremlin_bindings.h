// JoystickGremlinService's operations as the UI calls them.
#pragma once

#include "app/gremlin/joystick_gremlin_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindJoystickGremlinService(platform::BridgeTable& table, JoystickGremlinService& service);

}  // namespace ombrel::app
