// GameDiscoveryService as the UI calls it.
#pragma once

#include "app/gamediscovery/service/game_discovery_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindGameDiscoveryService(platform::BridgeTable& table, GameDiscoveryService& s);

}  // namespace ombrel::app
