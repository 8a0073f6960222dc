// VisionDesktopService as the UI calls it.
#pragma once

#include "app/vision/vision_desktop_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindVisionDesktopService(platform::BridgeTable& table, VisionDesktopService& s);

}  // namespace ombrel::app
