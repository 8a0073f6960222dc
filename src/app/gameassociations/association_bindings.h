// GameAssociationService as the UI calls it.
#pragma once

#include "app/gameassociations/game_association_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindGameAssociationService(platform::BridgeTable& table, GameAssociationService& s);

}  // namespace ombrel::app
