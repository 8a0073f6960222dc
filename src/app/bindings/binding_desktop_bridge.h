// The binding desktop service's operations as the UI calls them: arguments in a JSON array,
// results as JSON, an error as its text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/bindings/binding_desktop_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindBindingDesktopService(platform::BridgeTable& table, BindingDesktopService& service);

// The records as the UI sends and receives them: a binding set {"id", "name", "description",
// "priority", "categories"}, a profile's binding members {"id", "gameId",
// "includeGameDefaults", "gameDefaultsOrder", "activeBindingSetId", "bindingFiles",
// "bindingSets"} with files {"id", "bindingSetId", "fileName", "filePath", "format",
// "parserType", "inputType", "order", "enabled"}. Absent members and nulls stay empty; a
// member of the wrong type is an error; other members are ignored.
base::Result<BindingSet> bindingSetFromJson(const nlohmann::json& j);
base::Result<BindingProfile> bindingProfileFromJson(const nlohmann::json& j);
nlohmann::json bindingSetToJson(const BindingSet& set);

}  // namespace ombrel::app
