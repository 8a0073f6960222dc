#include "app/gamelibrary/game_catalogue.h"

#include <atomic>

namespace ombrel::app {
namespace {

std::atomic<std::shared_ptr<const gameCatalogueSnapshot>>& current() {
  static std::atomic<std::shared_ptr<const gameCatalogueSnapshot>> c;
  return c;
}

}  // namespace

const GameConfig* gameCatalogueSnapshot::find(std::string_view id) const {
  auto it = index.find(std::string(id));
  return it == index.end() ? nullptr : &configs[it->second];
}

const GameConfig& customGameConfig() {
  static const GameConfig c = [] {
    GameConfig g;
    g.ID = "custom";
    g.Name = "Custom / Other";
    g.Icon = "\xF0\x9F\x8E\xAE";
    return g;
  }();
  return c;
}

std::shared_ptr<const gameCatalogueSnapshot> newGameCatalogueSnapshot(std::vector<GameConfig> configs) {
  auto s = std::make_shared<gameCatalogueSnapshot>();
  s->configs = std::move(configs);
  s->configs.push_back(customGameConfig());
  for (size_t i = 0; i < s->configs.size(); i++) s->index.emplace(s->configs[i].ID, i);
  return s;
}

std::shared_ptr<const gameCatalogueSnapshot> currentGameCatalogue() { return current().load(); }

void setCurrentGameCatalogue(std::shared_ptr<const gameCatalogueSnapshot> snapshot) {
  current().store(std::move(snapshot));
}

std::shared_ptr<const gameCatalogueSnapshot> gameCatalogueInForce() {
  if (auto c = currentGameCatalogue()) return c;
  static const auto builtIn = newGameCatalogueSnapshot({});
  return builtIn;
}

std::pair<GameConfig, bool> catalogueGameConfig(std::string_view id) {
  const auto snapshot = gameCatalogueInForce();
  if (const GameConfig* c = snapshot->find(id)) return {*c, true};
  return {GameConfig{}, false};
}

}  // namespace ombrel::app
