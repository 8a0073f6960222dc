#include "app/gremlin/gremlin_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

// The vJoy mappings of the profile the UI passes (the only part of it the remap reads).
base::Result<std::vector<engine::VJoyDeviceMapping>> ProfileMappingsArg(const json& args) {
  std::vector<engine::VJoyDeviceMapping> out;
  TRY(ArgFields(TRY(ObjectArg(args, 0)))
          .List("vjoyMappings", out,
                [](const json& item) -> base::Result<engine::VJoyDeviceMapping> {
                  engine::VJoyDeviceMapping m;
                  TRY_WRAP(engine::ReadJson(item, m), "vJoy mapping");
                  return m;
                })
          .Done());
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
