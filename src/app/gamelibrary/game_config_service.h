// GameConfigService: the questions the rest of the system asks about games. It combines the
// first-party catalogue in force with the definition stacks, and owns the rules that decide
// which games the user sees and may choose for profiles (OMBREL_SHOW_DISABLED_GAMES shows
// disabled and test games too). It has no lock of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gamelibrary/definition_service.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

struct GameConfigSummary {
  std::string ID{};          // "id"
  std::string Name{};        // "name", " (Disabled)" appended while disabled games are shown
  std::string TargetGame{};  // "targetGame", left out when empty
  std::string Icon{};        // "icon"
  std::string Status{};      // "status", left out when empty
  bool Disabled = false;     // "disabled", left out when false
  std::string Source{};      // "source": the content authority's, the game's own, else "ombrel"
  bool HasLocalDraft = false;  // "hasLocalDraft", left out when false
};
void WriteJson(base::JsonWriter& w, const GameConfigSummary& v);

// Read again at every use: "1", "on", "yes" or "true" (trimmed, any case).
bool showDisabledGameConfigs(const platform::EnvLookup& env = platform::ProcessEnv);
bool gameConfigVisibleInClient(const GameConfig& g, const platform::EnvLookup& env = platform::ProcessEnv);
bool gameConfigAvailableForProfiles(const GameConfig& g, const platform::EnvLookup& env = platform::ProcessEnv);
GameConfigSummary gameConfigSummaryForClient(const GameConfig& g, const platform::EnvLookup& env = platform::ProcessEnv);
// The first catalogue game personality with the trimmed ID.
std::optional<GamePersonality> gamePersonalityByID(std::string_view id);

class GameConfigService {
 public:
  // definitions may be null: then only catalogue games exist.
  explicit GameConfigService(std::shared_ptr<GameDefinitionService> definitions,
                             platform::EnvLookup env = platform::ProcessEnv);

  std::vector<GameConfigSummary> ListGames();
  base::Result<GameConfig> GetGameConfig(const std::string& game_id);
  std::optional<GameConfig> FindByAssociatedApp(const std::string& executable);

  std::vector<GameConfig> effectiveGames();

 private:
  GameConfig marked(GameConfig g) const;

  std::shared_ptr<GameDefinitionService> definitions_;
  platform::EnvLookup env_;
};

}  // namespace ombrel::app
