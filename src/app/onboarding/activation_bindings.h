// ActivationService's operations as the UI calls them.
#pragma once

#include "app/onboarding/activation_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindActivationService(platform::BridgeTable& table, ActivationService& s);

}  // namespace ombrel::app
