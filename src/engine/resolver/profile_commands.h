// What the resolver loads of one profile: its identity and the manual commands, learned
// commands and sequence triggers. The profile store builds it from the stored record.
#pragma once

#include <string>
#include <vector>

#include "engine/resolver/manual_command.h"

namespace ombrel::resolver {

struct ProfileCommands {
  std::string ID;
  std::string GameID;
  std::string PersonalityID;
  std::string ActiveBindingSetID;
  std::vector<ManualCommand> ManualCommands;
  std::vector<LearnedCommand> LearnedCommands;
  std::vector<SequenceEntry> Sequences;
};

}  // namespace ombrel::resolver
