// The binding service's view of the profiles in a configuration folder's "profiles.json", read
// once, for `ombrel-dev bindings active|hash` (the profile store is not part of the dev tool).
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/error.h"
#include "bindings/profile_data.h"

namespace ombrel::dev {

// The profiles of "profiles.json" (the {"version", "profiles"} wrapper or a bare list); the
// members read are "id", "gameId", "includeGameDefaults", "gameDefaultsOrder",
// "activeBindingSetId" and "bindingFiles" ("bindingSetId", "filePath", "format", "parserType",
// "inputType", "enabled", "order").
base::Result<std::shared_ptr<bindings::ProfileLookup>> ReadProfilesFile(const std::string& config_dir);

// One profile entry with the members above; throws nlohmann::json::exception for a member of
// the wrong type.
bindings::ProfileData ProfileDataFromJson(const nlohmann::json& entry);

// A lookup that knows exactly the given profiles.
std::shared_ptr<bindings::ProfileLookup> StaticProfileLookup(std::vector<bindings::ProfileData> profiles);

}  // namespace ombrel::dev
