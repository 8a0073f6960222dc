// What the command-management services need of the profile store: a profile's name and the
// commands the resolver gets from it, read as a given viewer (or the current account) may see
// it, the list of visible profiles, and the change handler the store calls after a saved
// change of a profile's commands. The application wires the profile store behind it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/cache_authority.h"
#include "engine/resolver/manual_command.h"

namespace ombrel::app {

struct CommandProfile {
  std::string ID;
  std::string Name;
  // The profile's manual commands converted with its always-confirm actions, in order.
  std::vector<resolver::ManualCommand> ManualCommands;
  std::vector<resolver::LearnedCommand> LearnedCommands;
};

class CommandProfileSource {
 public:
  virtual ~CommandProfileSource() = default;
  // Every profile the current account may see, in the store's order.
  virtual std::vector<CommandProfile> GetProfiles() = 0;
  // The profile as the current account sees it; none when it is missing or not visible.
  virtual std::optional<CommandProfile> GetProfile(const std::string& id) = 0;
  virtual std::optional<CommandProfile> GetProfileForViewerScope(const std::string& id,
                                                                 const CommandViewerScope& v) = 0;
  // Called with a profile's ID after every saved change of its manual commands, learned
  // commands or always-confirm list and after its deletion, outside the store's lock.
  virtual void SetManualCommandChangeHandler(std::function<void(const std::string&)> handler) = 0;
};

// The form of ID the profile store gives a profile: a UUID in canonical lower-case text.
bool IsProfileIDForm(std::string_view id);

}  // namespace ombrel::app
