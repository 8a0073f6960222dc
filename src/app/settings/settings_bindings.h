// The settings service's operations as the UI calls them.
#pragma once

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class SettingsService;

void BindSettingsService(platform::BridgeTable& table, SettingsService& service);

}  // namespace ombrel::app
