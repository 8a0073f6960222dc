// What the window monitor reads of a profile every poll, and an activation of it: its identity,
// name and owner, whether it is active, how it switches and the executables it is linked to.
// A profile with its manual commands is megabytes; neither needs any of that.
#pragma once

#include <string>

#include "app/profiles/profile.h"

namespace ombrel::app {

struct ProfileSummary {
  std::string ID;
  std::string Name;
  std::string AccountID;
  std::string GameAssociationID;
  std::string GameID;
  std::string AutoSwitchMode;
  bool Active = false;
  // As GetProfiles gives them: foreign-game links removed, then the association projection.
  NullableList<LinkedExecutable> LinkedExecutables;
};

}  // namespace ombrel::app
