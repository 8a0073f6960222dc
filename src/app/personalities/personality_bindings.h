// The personality service's operations as the UI calls them.
#pragma once

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class PersonalityService;

void BindPersonalityService(platform::BridgeTable& table, PersonalityService& service);

}  // namespace ombrel::app
