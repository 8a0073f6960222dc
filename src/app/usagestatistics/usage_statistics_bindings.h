// The usage-statistics gate's operations as the UI calls them.
#pragma once

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class UsageStatisticsService;

void BindUsageStatisticsService(platform::BridgeTable& table, UsageStatisticsService& service);

}  // namespace ombrel::app
