// The effective description of one game, as every consumer receives it: the voice engine,
// profiles, bindings, discovery and the UI ask the game library for it and never build one.
// Values copy deeply (every list and the content authority are owned), so a receiver may
// change what it gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "gamepack/pack.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

struct GamePersonality {
  std::string ID{};           // "id"
  std::string Name{};         // "name"
  std::string Description{};  // "description"
  std::string Prompt{};       // "prompt", left out when empty

  bool operator==(const GamePersonality&) const = default;
};

// How discovery finds the game on disk; every member left out when empty.
struct GameRecognition {
  std::vector<std::string> ExecutablePatterns{};  // "executablePatterns"
  std::string SteamAppID{};                       // "steamAppId"
  std::string SteamInstallDir{};                  // "steamInstallDir"
  std::vector<std::string> DisplayNames{};        // "displayNames"
  std::vector<std::string> CommonPaths{};         // "commonPaths"

  bool operator==(const GameRecognition&) const = default;
};

struct GameConfig {
  std::string ID{};                                         // "id"
  std::string Name{};                                       // "name"
  std::string TargetGame{};                                 // "targetGame", omitted when empty
  std::string Icon{};                                       // "icon", always written
  std::string Status{};                                     // "status": active, beta, test
  bool Disabled = false;                                    // "disabled"
  std::string Source{};                                     // "source": ombrel, local, community
  bool HasLocalDraft = false;                               // "hasLocalDraft"
  std::vector<std::string> AssociatedApps{};                // "associatedApps"
  std::vector<std::string> InstallPaths{};                  // "installPaths"
  std::string DefaultBindingPath{};                         // "defaultBindingPath"
  std::vector<std::string> BindingFileHints{};              // "bindingFileHints"
  std::string SuggestedWakeWord{};                          // "suggestedWakeWord"
  std::vector<GamePersonality> Personalities{};             // "personalities"
  std::vector<std::string> DefaultConfirmActions{};         // "defaultConfirmActions"
  GameRecognition Recognition{};                            // "recognition", always written
  std::string Description{};                                // "description"
  std::string PlayerActivity{};                             // "playerActivity"
  std::vector<gamepack::TerminologyEntry> Terminology{};    // "terminology"
  // Never serialised: what cloud requests carry for games the gateway does not ship.
  std::optional<gamepack::ResolveContent> ContentAuthority{};
  // Never serialised: the title discovery matches on disk, when one is set.
  std::string discoveryTitle{};
  bool discoveryTitleSet = false;

  bool operator==(const GameConfig&) const = default;
};

// A deep copy; GameConfig owns everything it holds, so this is the copy constructor, named
// for the places that hand a configuration across a boundary.
inline GameConfig cloneGameConfig(const GameConfig& c) { return c; }

void WriteJson(base::JsonWriter& w, const GameConfig& v);
void WriteJson(base::JsonWriter& w, const GamePersonality& v);
void WriteJson(base::JsonWriter& w, const GameRecognition& v);
std::string encodeGameConfig(const GameConfig& v);
// Lenient: unknown keys ignored, key names matched without regard to case, the last duplicate
// winning, null leaving a field empty.
base::Result<GameConfig> decodeGameConfig(std::string_view json);

}  // namespace ombrel::app
