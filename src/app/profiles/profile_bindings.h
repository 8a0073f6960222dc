// The profile store's operations as the UI calls them: profiles in their JSON form, none as
// null, a failure as an error. Only what cannot change the running engine is bound as a plain
// store operation: activation, deactivation, profile updates, the active binding set and
// deletion are the App's transactions (bound on "App"), and an edit of a binding set runs inside
// the App's runtime-aware mutation, so that the engine follows it.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::engine {
struct WatcherConfig;
}

namespace ombrel::app {

class ProfileService;

// Runs mutation of the profile with that ID so that the engine follows it when the profile
// runs (App::mutateProfileRuntimeAware).
using RuntimeAwareProfileMutation =
    std::function<base::Error(const std::string& profileID, const std::function<base::Error()>& mutation)>;

void BindProfileService(platform::BridgeTable& table, ProfileService& service,
                        RuntimeAwareProfileMutation mutate);

// The watcher list of a SaveWatchers call (argument i): missing, null or not a list is a bad
// argument, never an empty list.
base::Result<std::vector<engine::WatcherConfig>> WatchersArg(const nlohmann::json& args, size_t i);

}  // namespace ombrel::app
