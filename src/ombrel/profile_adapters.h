// The profile store as the services that were built against a small view of it take it.
#pragma once

#include <memory>

#include "app/bindings/binding_profiles.h"
#include "app/commands/command_profiles.h"
#include "app/profiles/profile_store.h"
#include "app/voiceengine/collaborators.h"

namespace ombrel::program {

// Command management's view: names, the resolver's commands, the change handler.
std::shared_ptr<app::CommandProfileSource> CommandProfilesOf(std::shared_ptr<app::ProfileService> store);

// The bindings' UI service's view: a profile's binding files and sets, read and changed.
std::shared_ptr<app::BindingProfileUpdater> BindingProfilesOf(std::shared_ptr<app::ProfileService> store);

// The voice engine's view: whole profiles, the confirmation reconciliation, the binding-set switch.
std::shared_ptr<app::engineProfileSource> EngineProfilesOf(std::shared_ptr<app::ProfileService> store);

}  // namespace ombrel::program
