// A first-party catalogue with one game, "ship", whose definitions the bindings' defaults
// service publishes, as the catalogue sync leaves them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/gamelibrary/game_catalogue.h"
#include "app/gamelibrary/runtime_games.h"
#include "bindings/definitions/game_defaults_service.h"

namespace ombrel::app {

inline constexpr const char* kShipDefinition = R"(schema_version: 1
game: ship
actions:
  - id: gear
    description: Landing gear
    category: Flight
    default_key: {key: G}
  - id: lights
    description: Lights
    category: Flight
    default_key: {key: L}
)";

inline GameConfig shipConfig() {
  GameConfig c;
  c.ID = "ship";
  c.Name = "Space Ship";
  c.TargetGame = "Space Ship";
  c.Icon = "S";
  c.Status = "active";
  c.AssociatedApps = {"Ship.exe"};
  c.BindingFileHints = {"bindings/ship.binds"};
  c.Personalities = {{"pilot", "Pilot", "A pilot", ""}};
  c.Recognition.SteamAppID = "42";
  c.DefaultConfirmActions = {"gear"};
  c.Description = "Fly a ship";
  return c;
}

class GameLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRuntimeEffectiveGamesForTest();
    defaults = bindings::newGameDefaultsService();
    auto publish = defaults->PrepareFirstPartyDefaults({{"ship", {kShipDefinition}}}, {{"ship", {"gear"}}});
    ASSERT_TRUE(publish.has_value()) << publish.error().Message();
    (*publish)();
    setCurrentGameCatalogue(newGameCatalogueSnapshot({shipConfig()}));
  }
  void TearDown() override {
    setCurrentGameCatalogue(nullptr);
    resetRuntimeEffectiveGamesForTest();
  }

  std::shared_ptr<bindings::gameDefaultsService> defaults;
};

}  // namespace ombrel::app
