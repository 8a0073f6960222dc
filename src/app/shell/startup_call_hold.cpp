#include "app/shell/startup_call_hold.h"

#include <nlohmann/json.hpp>

namespace ombrel::app {

void HoldBridgeCallsUntilStarted(platform::BridgeTable& table, const StartupGate& gate) {
  for (const std::string& object : table.Objects()) {
    for (const std::string& method : table.Methods(object)) {
      platform::BridgeHandler inner = table.Find(object, method);
      if (!inner) continue;
      table.Bind(object, method, [inner, &gate](const nlohmann::json& args) {
        (void)gate.Wait(base::Context::Background());  // its result is the start-up's to report
        return inner(args);
      });
    }
  }
}

}  // namespace ombrel::app
