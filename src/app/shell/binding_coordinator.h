// The App as the profile-mutation coordinator of other services: the bindings' UI service's
// binding-file edits and binding-set changes, and the voice engine's spoken binding-set switch,
// reach the running engine the way the UI's own edits do.
#pragma once

#include <memory>

#include "app/bindings/binding_profiles.h"
#include "app/voiceengine/collaborators.h"

namespace ombrel::app {

class App;

// The App must outlive the coordinator.
std::shared_ptr<bindingProfileMutationCoordinator> AppProfileMutationCoordinator(App& app);
std::shared_ptr<engineProfileMutations> AppEngineProfileMutations(App& app);

}  // namespace ombrel::app
