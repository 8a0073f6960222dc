// What other packages read of a profile: the binding service's view (and a lookup over the
// store for it), and the resolver's manual commands, learned commands and sequence triggers.
#pragma once

#include <memory>
#include <vector>

#include "app/profiles/profile.h"
#include "bindings/profile_data.h"
#include "engine/resolver/profile_commands.h"

namespace ombrel::app {

class ProfileService;

bindings::ProfileData BindingProfileData(const Profile& p);
// Reads through the store as the signed-in viewer sees it; the store must outlive the lookup.
std::shared_ptr<bindings::ProfileLookup> NewBindingProfileLookup(ProfileService& store);
// A lookup that knows exactly the given profiles (the first of each ID).
std::shared_ptr<bindings::ProfileLookup> StaticBindingProfileLookup(const std::vector<Profile>& profiles);

// The resolver's commands of a profile; a manual command whose trimmed action is among the
// trimmed always-confirm actions is safety-sensitive.
resolver::ProfileCommands ResolverProfileCommands(const Profile& p);
// The same, moving the texts out of a profile that is not needed after.
resolver::ProfileCommands ResolverProfileCommands(Profile&& p);
// The manual commands alone, as ResolverProfileCommands gives them.
std::vector<resolver::ManualCommand> ResolverManualCommands(const std::vector<ManualCommand>& commands,
                                                            const std::vector<std::string>& alwaysConfirm);

}  // namespace ombrel::app
