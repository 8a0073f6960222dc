#include "app/shell/lifecycle/startup_call_hold.h"

#include <nlohmann/json.hpp>

namespace ombrel::app {

void HoldBridgeCallsUntilStarted(platform::BridgeTable& table, const StartupGate& gate,
                                 std::chrono::nanoseconds longest) {
  for (const std::string& object : table.Objects()) {
    for (const std::string& method : table.Methods(object)) {
      platform::BridgeHandler inner = table.Find(object, method);
      if (!inner) continue;
      table.Bind(object, method, [inner, &gate, longest](const nlohmann::json& args) -> base::Result<nlohmann::json> {
        base::CancelableContext bounded = base::WithTimeout(base::Context::Background(), longest);
        // The gate's own result is the start-up's to report.
        (void)gate.Wait(bounded.ctx);
        bounded.cancel();
        if (!gate.Finished()) return base::Failf("{}", kStillStarting);
        return inner(args);
      });
    }
  }
}

}  // namespace ombrel::app
