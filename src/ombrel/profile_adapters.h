// The profile store as the services that were built against a small view of it take it.
#pragma once

#include <memory>

#include "app/commands/command_profiles.h"
#include "app/profiles/profile_store.h"

namespace ombrel::program {

// Command management's view: names, the resolver's commands, the change handler.
std::shared_ptr<app::CommandProfileSource> CommandProfilesOf(std::shared_ptr<app::ProfileService> store);

}  // namespace ombrel::program
