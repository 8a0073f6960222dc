#include "app/inputcapture/input_capture_bindings.h"

#include <nlohmann/json.hpp>

namespace ombrel::app {

using nlohmann::json;

void BindInputCaptureService(platform::BridgeTable& table, InputCaptureService& s) {
  table.Bind("InputCaptureService", "CaptureNextKey",
             [&s](const json&) -> base::Result<json> { return TRY(s.CaptureNextKey()); });
  table.Bind("InputCaptureService", "CaptureNextBinding",
             [&s](const json&) -> base::Result<json> { return TRY(s.CaptureNextBinding()); });
  table.Bind("InputCaptureService", "CancelCapture", [&s](const json&) -> base::Result<json> {
    s.CancelCapture();
    return nullptr;
  });
}

}  // namespace ombrel::app
