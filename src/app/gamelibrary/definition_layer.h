// One layer of a game's definition stack: its identity, whether it takes part, its settings,
// its action document and the action fields it sets even when empty. Layers are ordered by
// precedence: the first one wins.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamepack/pack.h"

namespace ombrel::app {

// Settings of one layer; every key left out when empty.
struct GameDefinitionSettings {
  std::string Name{};                                // "name"
  std::vector<std::string> AssociatedApps{};         // "associatedApps"
  std::vector<std::string> InstallPaths{};           // "installPaths"
  std::string DefaultBindingPath{};                  // "defaultBindingPath"
  std::string SuggestedWakeWord{};                   // "suggestedWakeWord"
  std::vector<std::string> DefaultConfirmActions{};  // "defaultConfirmActions"
  std::string Description{};                         // "description"
  std::string PlayerActivity{};                      // "playerActivity"
  // "terminology": present (even empty) replaces what the layers below give.
  std::optional<std::vector<gamepack::TerminologyEntry>> Terminology{};
  std::string TargetGame{};             // "targetGame"
  std::string GameVersion{};            // "gameVersion"
  std::string DefinitionGame{};         // "definitionGame"
  std::string DefinitionGameVersion{};  // "definitionGameVersion"
  // "publicOverrides": public fields that take this layer's value even when it is empty.
  std::optional<std::map<std::string, bool>> PublicOverrides{};

  bool operator==(const GameDefinitionSettings&) const = default;
};

struct GameDefinitionLayer {
  std::string ID{};      // "id"
  std::string Name{};    // "name"
  std::string Source{};  // "source": "ombrel", "local" or "community"
  bool Enabled = false;  // "enabled", always written
  std::string Content{};  // "content": the action document as YAML
  // "actionOverrides", left out when empty: action ID to the fields this layer sets for it.
  std::map<std::string, std::vector<std::string>> ActionOverrides{};
  GameDefinitionSettings Settings{};  // "settings", always written (after "enabled")

  bool operator==(const GameDefinitionLayer&) const = default;
};

}  // namespace ombrel::app
