// The onboarding demo's operations as the UI calls them, on ActivationService.
#pragma once

#include "app/onboarding/demo/demo_client.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindOnboardingDemo(platform::BridgeTable& table, onboardingDemo& demo);

}  // namespace ombrel::app
