// What the resolver needs of one "profiles.json" profile entry: its identity and the manual
// commands, learned commands and sequences it loads. A minimal reader until the profile store
// exists; every other key of the entry is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/resolver/manual_command.h"

namespace ombrel::resolver {

struct ProfileCommands {
  std::string ID;                  // "id"
  std::string GameID;              // "gameId"
  std::string PersonalityID;       // "personalityId"
  std::string ActiveBindingSetID;  // "activeBindingSetId"
  std::vector<ManualCommand> ManualCommands;
  std::vector<LearnedCommand> LearnedCommands;
  std::vector<SequenceEntry> Sequences;
};

// One profile record in its JSON form. A manual command whose action is among the profile's
// "alwaysConfirmActions" is safety-sensitive. Missing keys and null lists read as empty.
base::Result<ProfileCommands> ParseProfileCommands(std::string_view json);

}  // namespace ombrel::resolver
