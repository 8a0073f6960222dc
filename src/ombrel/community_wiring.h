// The community game service's operations bound to the UI.
#pragma once

#include "app/communitygames/community_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::program {

void BindCommunityGameService(platform::BridgeTable& table, app::CommunityGameService& community);

}  // namespace ombrel::program
