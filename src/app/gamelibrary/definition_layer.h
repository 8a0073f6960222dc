// One layer of a game's definition stack: its identity, whether it takes part, its action
// document and the action fields it sets even when empty. Layers are ordered by precedence:
// the first one wins.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ombrel::app {

struct GameDefinitionLayer {
  std::string ID{};      // "id"
  std::string Name{};    // "name"
  std::string Source{};  // "source": "ombrel", "local" or "community"
  bool Enabled = false;  // "enabled", always written
  std::string Content{};  // "content": the action document as YAML
  // "actionOverrides", left out when empty: action ID to the fields this layer sets for it.
  std::map<std::string, std::vector<std::string>> ActionOverrides{};
};

}  // namespace ombrel::app
