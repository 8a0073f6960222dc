// The last committed effective configuration of every game, read on hot paths without the
// definition service's lock. Entries are replaced whole and handed out as copies.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/gamelibrary/game_catalogue.h"
#include "app/gamelibrary/game_config.h"

namespace ombrel::app {

// Stores a copy of config under its ID with the catalogue it was prepared against (or none).
void publishRuntimeEffectiveGame(std::shared_ptr<const gameCatalogueSnapshot> catalogue,
                                 const GameConfig& config);

// The committed configuration while it still holds (a local or community game, one with a
// content authority, or one prepared against the catalogue in force that still lists it);
// else the catalogue's record; else an empty configuration and false.
std::pair<GameConfig, bool> runtimeEffectiveGameConfig(std::string_view id);

// A copy of the game's default confirm actions; empty for an unknown game.
std::vector<std::string> defaultConfirmActionsForGame(std::string_view id);

// Drops every entry (tests only: the process never forgets a game).
void resetRuntimeEffectiveGamesForTest();

}  // namespace ombrel::app
