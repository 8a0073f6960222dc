// What the window monitor reads of the game catalogue: the first-party games for executable
// matching, and a game's presentation when a game without a profile starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/gamedetection/executable_match.h"

namespace ombrel::app {

struct DetectedGame {
  std::string id, name, icon, status;
};

class MonitorGameCatalog {
 public:
  virtual ~MonitorGameCatalog() = default;
  virtual std::vector<FirstPartyGame> firstPartyGames() = 0;
  // None when the game is unknown.
  virtual std::optional<DetectedGame> GetGameConfig(const std::string& gameID) = 0;
  // The visible game whose associated apps match the executable name; none when none does.
  virtual std::optional<DetectedGame> FindByAssociatedApp(const std::string& name) = 0;
};

}  // namespace ombrel::app
