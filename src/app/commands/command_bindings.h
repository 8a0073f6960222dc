// The command-management services' operations as the UI calls them.
#pragma once

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class CacheService;
class CorrectionService;
class ManualCommandIndexService;

void BindCacheService(platform::BridgeTable& table, CacheService& service);
void BindCorrectionService(platform::BridgeTable& table, CorrectionService& service);
void BindManualCommandIndexService(platform::BridgeTable& table, ManualCommandIndexService& service);

}  // namespace ombrel::app
