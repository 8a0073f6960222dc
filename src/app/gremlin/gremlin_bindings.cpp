#include "app/gremlin/gremlin_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge_args.h"
#include "engine/vjoy_mapping.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

// The vJoy mappings of the profile the UI passes (the only part of it the remap reads).
base::Result<std::vector<engine::VJoyDeviceMapping>> ProfileMappingsArg(const json& args) {
  const json profile = TRY(ObjectArg(args, 0));
  std::vector<engine::VJoyDeviceMapping> out;
  auto list = profile.find("vjoyMappings");
  if (list == profile.end() || list->is_null()) return out;
  if (!list->is_array()) return base::Failf("vjoyMappings must be a list");
  for (const json& item : *list) {
    engine::VJoyDeviceMapping m;
    if (auto err = engine::ReadJson(item, m)) return base::Fail(base::Wrap(err, "vJoy mapping"));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

void BindJoystickGremlinService(platform::BridgeTable& table, JoystickGremlinService& s) {
  table.Bind("JoystickGremlinService", "BrowseGremlinProfile",
             [&s](const json&) -> base::Result<json> { return TRY(s.BrowseGremlinProfile()); });
  table.Bind("JoystickGremlinService", "RemapGremlinProfile",
             [&s](const json& args) -> base::Result<json> {
               auto mappings = TRY(ProfileMappingsArg(args));
               return RecordJson(TRY(s.RemapGremlinProfile(mappings, TRY(StringArg(args, 1)))));
             });
}

}  // namespace ombrel::app
