// What the local resolver is given of a profile: its manual commands with the always-confirm
// marks, its sequence triggers, and the context its private learned cache is selected and
// revalidated against.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/profiles/profile.h"
#include "app/voiceengine/profile/game_identity.h"
#include "engine/records/binding_def.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/manual_command.h"

namespace ombrel::bindings {
class BindingService;
}

namespace ombrel::app {

// In the same order; a command is safety-sensitive when its trimmed action is one of the
// trimmed always-confirm actions.
std::vector<resolver::ManualCommand> convertManualCommands(const std::vector<ManualCommand>& commands,
                                                           const std::vector<std::string>& alwaysConfirm);

// The triggers of the profile's applicable sequences.
std::vector<resolver::SequenceEntry> profileSequenceTriggers(const Profile& profile);

struct resolverCacheContextInputs {
  bindings::BindingService* bindings = nullptr;  // none: only the profile's own fields
  GameConfigLookup games{};
  std::string speechLocale{};    // the selected speech locale
  std::string responseLocale{};  // the profile's response locale
};
// The learned cache's context; the available actions are those of executable, else the
// profile's active bindings.
resolver::ContextHashInput resolverCacheContext(const Profile& profile,
                                                const std::optional<engine::BindingDefMap>& executable,
                                                const resolverCacheContextInputs& in);

}  // namespace ombrel::app
