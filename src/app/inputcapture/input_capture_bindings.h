// InputCaptureService's operations as the UI calls them.
#pragma once

#include "app/inputcapture/input_capture_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindInputCaptureService(platform::BridgeTable& table, InputCaptureService& service);

}  // namespace ombrel::app
