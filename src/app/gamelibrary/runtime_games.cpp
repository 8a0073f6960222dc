#include "app/gamelibrary/runtime_games.h"

#include <map>
#include <mutex>

namespace ombrel::app {
namespace {

struct runtimeGameSnapshot {
  GameConfig config;
  std::shared_ptr<const gameCatalogueSnapshot> firstPartyCatalogue;
};

struct RuntimeGames {
  std::mutex mu;  // guards the map only; held for a copy, never across a call out
  std::map<std::string, std::shared_ptr<const runtimeGameSnapshot>, std::less<>> games;
};

RuntimeGames& runtimeEffectiveGames() {
  static RuntimeGames g;
  return g;
}

}  // namespace

void publishRuntimeEffectiveGame(std::shared_ptr<const gameCatalogueSnapshot> catalogue,
                                 const GameConfig& config) {
  auto entry = std::make_shared<const runtimeGameSnapshot>(
      runtimeGameSnapshot{cloneGameConfig(config), std::move(catalogue)});
  RuntimeGames& g = runtimeEffectiveGames();
  std::lock_guard lock(g.mu);
  g.games[config.ID] = std::move(entry);
}

std::pair<GameConfig, bool> runtimeEffectiveGameConfig(std::string_view id) {
  std::shared_ptr<const runtimeGameSnapshot> entry;
  {
    RuntimeGames& g = runtimeEffectiveGames();
    std::lock_guard lock(g.mu);
    if (auto it = g.games.find(id); it != g.games.end()) entry = it->second;
  }
  const auto current = currentGameCatalogue();
  if (entry) {
    const GameConfig& c = entry->config;
    if (c.Source == "local" || c.Source == "community" || c.ContentAuthority ||
        (current && current == entry->firstPartyCatalogue && current->find(id)))
      return {cloneGameConfig(c), true};
  }
  return catalogueGameConfig(id);
}

std::vector<std::string> defaultConfirmActionsForGame(std::string_view id) {
  auto [config, known] = runtimeEffectiveGameConfig(id);
  if (!known) return {};
  return config.DefaultConfirmActions;
}

void resetRuntimeEffectiveGamesForTest() {
  RuntimeGames& g = runtimeEffectiveGames();
  std::lock_guard lock(g.mu);
  g.games.clear();
}

}  // namespace ombrel::app
