// What the App's profile and setup transactions read of the game library.
#pragma once

#include <string>
#include <vector>

#include "app/voiceengine/profile/game_identity.h"
#include "base/errors/error.h"

namespace ombrel::app {

// A game's configuration as setup reads it, with the game library's two tests already applied.
struct SetupGameConfig {
  std::string ID{};
  std::string Name{};
  std::vector<std::string> AssociatedApps{};
  bool VisibleInClient = false;       // shown in the game list
  bool AvailableForProfiles = false;  // a profile may use it
};

class SetupGameConfigs {
 public:
  virtual ~SetupGameConfigs() = default;
  // "unknown game: %s" for a game the library does not know.
  virtual base::Result<SetupGameConfig> GetGameConfig(const std::string& gameID) = 0;
};

}  // namespace ombrel::app
