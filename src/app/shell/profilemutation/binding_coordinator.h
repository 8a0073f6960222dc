// The App as the profile-mutation coordinator of other services: the bindings' UI service's
// binding-file edits and binding-set changes, and the voice engine's spoken binding-set switch,
// reach the running engine the way the UI's own edits do.
#pragma once

#include <memory>

#include "app/bindings/binding_profiles.h"
#include "app/voiceengine/collaborators.h"
#include "app/voiceengine/profile/watcher_profiles.h"

namespace ombrel::app {

class App;

// The App must outlive the coordinator.
std::shared_ptr<bindingProfileMutationCoordinator> AppProfileMutationCoordinator(App& app);
std::shared_ptr<engineProfileMutations> AppEngineProfileMutations(App& app);
// The screen watchers' profile and binding-set switches, over the App and its profile store.
std::shared_ptr<watcherProfileCoordinator> AppWatcherProfileCoordinator(App& app);

}  // namespace ombrel::app
