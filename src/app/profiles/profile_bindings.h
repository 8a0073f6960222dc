// The profile store's operations as the UI calls them: profiles in their JSON form, none as
// null, a failure as an error.
#pragma once

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class ProfileService;

void BindProfileService(platform::BridgeTable& table, ProfileService& service);

}  // namespace ombrel::app
