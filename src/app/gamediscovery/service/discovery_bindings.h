// GameDiscoveryService as the UI calls it.
#pragma once

#include "app/bindings/binding_file_suggestion.h"
#include "app/gamediscovery/service/game_discovery_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindGameDiscoveryService(platform::BridgeTable& table, GameDiscoveryService& s);

// The installations of the last snapshot, as the bindings' UI service reads them to suggest
// binding files inside install folders.
std::shared_ptr<BindingGameDiscovery> BindingGameDiscoveryOf(std::shared_ptr<GameDiscoveryService> s);

}  // namespace ombrel::app
