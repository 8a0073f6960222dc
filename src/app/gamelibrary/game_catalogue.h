// The first-party game catalogue in force: an immutable snapshot replaced as a whole, read
// without locks by many services. Until the first publication it is the built-in list that
// holds only the catch-all game "custom".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/gamelibrary/game_config.h"

namespace ombrel::app {

struct gameCatalogueSnapshot {
  std::vector<GameConfig> configs{};        // catalogue order, customGameConfig last
  std::map<std::string, size_t> index{};    // game ID to its entry in configs

  const GameConfig* find(std::string_view id) const;
};

// ID "custom", name "Custom / Other", icon U+1F3AE, nothing else.
const GameConfig& customGameConfig();

// A snapshot of configs followed by customGameConfig, with its index.
std::shared_ptr<const gameCatalogueSnapshot> newGameCatalogueSnapshot(std::vector<GameConfig> configs);

// The published catalogue, or null before the first publication.
std::shared_ptr<const gameCatalogueSnapshot> currentGameCatalogue();
void setCurrentGameCatalogue(std::shared_ptr<const gameCatalogueSnapshot> snapshot);
// The published catalogue, else the built-in list.
std::shared_ptr<const gameCatalogueSnapshot> gameCatalogueInForce();

// A copy of the catalogue's entry for the ID in force now, and whether it is listed.
std::pair<GameConfig, bool> catalogueGameConfig(std::string_view id);

}  // namespace ombrel::app
