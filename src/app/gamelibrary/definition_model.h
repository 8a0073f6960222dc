// The definition stack of one game as it is stored and as the UI sees it, with the rules that
// every stack must pass, the canonical first-party layer, the settings merge and the revision
// that a save must name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gamelibrary/definition_layer.h"
#include "app/gamelibrary/game_catalogue.h"
#include "app/gamelibrary/game_config.h"
#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {
class GameDefinitionCatalogue;
}

namespace ombrel::app {

inline constexpr size_t kMaxDefinitionLayers = 64;

// What the UI receives and sends back; on save only the ID, revision and layers are read.
struct GameDefinitionStack {
  std::string GameID{};                                // "gameId"
  std::string Revision{};                              // "revision"
  std::vector<GameDefinitionLayer> Layers{};           // "layers"
  GameConfig EffectiveGame{};                          // "effectiveGame"
  std::vector<bindings::ActionSummary> EffectiveActions{};  // "effectiveActions"
  std::string RuntimeRefreshError{};                   // "runtimeRefreshError", left out when empty
  std::string Community{};  // "community": the installation record as JSON, left out when empty
};

// The record of "game-definitions/<game ID>.json".
struct storedGameDefinitionStack {
  int64_t Version = 0;                        // "version": always 1
  std::string GameID{};                       // "gameId"
  std::string Origin{};                       // "origin": ombrel, local, community; may be empty
  bool OmbrelDisabled = false;                // "ombrelDisabled"
  std::vector<GameDefinitionLayer> Layers{};  // "layers"
  std::string Community{};                    // "community": raw JSON, left out when empty
  std::string CommunityPack{};                // "communityPack": raw JSON, left out when empty
  bool CommunityDisabled = false;             // "communityDisabled"
};

// The stored file's bytes (compact JSON), and its reading (unknown keys ignored).
base::Result<std::string> encodeStoredStack(const storedGameDefinitionStack& s);
base::Result<storedGameDefinitionStack> decodeStoredStack(std::string_view bytes);

// The UI's JSON of a stack, and the reading of a stack sent back for saving.
base::Result<std::string> encodeDefinitionStack(const GameDefinitionStack& s);
base::Result<GameDefinitionStack> decodeDefinitionStack(std::string_view bytes);
void WriteJson(base::JsonWriter& w, const GameDefinitionStack& v);
void WriteJson(base::JsonWriter& w, const GameDefinitionLayer& v);

// SHA-256 (lower-case hex) of {"gameId","layers"} encoded as in the file.
base::Result<std::string> revisionForDefinition(const storedGameDefinitionStack& s);

base::Error validateDefinitionSettings(std::string_view layer_id, const GameDefinitionSettings& s);

// The overlay merged over the base (the result starts as the base).
GameDefinitionSettings mergeDefinitionSettings(const GameDefinitionSettings& base,
                                               const GameDefinitionSettings& overlay);
bool definitionSettingsEqual(const GameDefinitionSettings& a, const GameDefinitionSettings& b);

// The settings of a catalogue game's first-party layer: its public fields, nothing of its own.
GameDefinitionSettings firstPartyLayerSettings(const GameConfig& c);

// The first-party layer rebuilt from the given catalogue; none for a game it does not list
// or when no definition document can be produced.
std::optional<GameDefinitionLayer> canonicalOmbrelLayer(std::string_view game_id,
                                                        const gameCatalogueSnapshot& catalogue,
                                                        bindings::GameDefinitionCatalogue* definitions);

// Every rule a stack must pass, on load and before every change; the first failure.
base::Error validateStoredStack(const storedGameDefinitionStack& s,
                                const gameCatalogueSnapshot& catalogue,
                                bindings::GameDefinitionCatalogue* definitions);

// A new stack of one local layer for a game made here (created or converted).
storedGameDefinitionStack newLocalStack(std::string_view game_id, std::string_view layer_id,
                                        std::string_view name, std::string content);

}  // namespace ombrel::app
