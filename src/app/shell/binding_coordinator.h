// The App as the bindings' UI service's profile-mutation coordinator: its binding-file edits
// and binding-set changes reach the running engine the way the UI's own edits do.
#pragma once

#include <memory>

#include "app/bindings/binding_profiles.h"

namespace ombrel::app {

class App;

// The App must outlive the coordinator.
std::shared_ptr<bindingProfileMutationCoordinator> AppProfileMutationCoordinator(App& app);

}  // namespace ombrel::app
