#include "app/shell/bridge/bound_objects.h"

#include <nlohmann/json.hpp>
#include <string>

namespace ombrel::app {

void DeclareBoundObjects(platform::BridgeTable& table) {
  for (std::string_view name : kBoundObjects) {
    table.BindFallback(std::string(name), [](const nlohmann::json&) -> base::Result<nlohmann::json> {
      return base::Failf("not available in this build");
    });
  }
}

}  // namespace ombrel::app
