#include "app/gamelibrary/game_config_service.h"

#include "app/gamelibrary/runtime_games.h"
#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

bool ownSource(const GameConfig& g) {
  return g.Source == "local" || g.Source == "community" || g.ContentAuthority.has_value();
}

// Executable names compare without regard to case (as on the system they come from).
bool sameName(std::string_view a, std::string_view b) { return base::ToLowerSimple(a) == base::ToLowerSimple(b); }

std::string_view withoutExtension(std::string_view app) {
  const size_t dot = app.rfind('.');
  if (dot == std::string_view::npos || app.find_first_of("/\\", dot) != std::string_view::npos) return app;
  return app.substr(0, dot);
}

}  // namespace

void WriteJson(base::JsonWriter& w, const GameConfigSummary& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("name", v.Name)
      .StringField("targetGame", v.TargetGame, base::kOmitEmpty)
      .StringField("icon", v.Icon)
      .StringField("status", v.Status, base::kOmitEmpty)
      .BoolField("disabled", v.Disabled, base::kOmitEmpty)
      .StringField("source", v.Source)
      .BoolField("hasLocalDraft", v.HasLocalDraft, base::kOmitEmpty)
      .EndObject();
}

bool showDisabledGameConfigs(const platform::EnvLookup& env) {
  const auto v = env ? env("OMBREL_SHOW_DISABLED_GAMES") : std::nullopt;
  if (!v) return false;
  const std::string s = base::TrimLower(*v);
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

bool gameConfigVisibleInClient(const GameConfig& g, const platform::EnvLookup& env) {
  if (ownSource(g)) return true;
  if (g.Disabled || g.Status == "test") return showDisabledGameConfigs(env);
  return true;
}

bool gameConfigAvailableForProfiles(const GameConfig& g, const platform::EnvLookup& env) {
  const bool show = showDisabledGameConfigs(env);
  if (g.Disabled && (ownSource(g) || !show)) return false;
  if (g.Status == "active" || g.Status == "beta") return true;
  return g.Status == "test" && show;
}

GameConfigSummary gameConfigSummaryForClient(const GameConfig& g, const platform::EnvLookup& env) {
  GameConfigSummary s;
  s.ID = g.ID;
  s.Name = g.Disabled && showDisabledGameConfigs(env) ? g.Name + " (Disabled)" : g.Name;
  s.TargetGame = g.TargetGame;
  s.Icon = g.Icon;
  s.Status = g.Status;
  s.Disabled = g.Disabled;
  s.Source = g.ContentAuthority ? g.ContentAuthority->Source : !g.Source.empty() ? g.Source : "ombrel";
  s.HasLocalDraft = g.HasLocalDraft;
  return s;
}

std::optional<GamePersonality> gamePersonalityByID(std::string_view raw) {
  const std::string_view id = base::TrimUnicodeSpace(raw);
  if (id.empty()) return std::nullopt;
  for (const GameConfig& g : gameCatalogueInForce()->configs)
    for (const GamePersonality& p : g.Personalities)
      if (p.ID == id) return p;
  return std::nullopt;
}

GameConfigService::GameConfigService(std::shared_ptr<GameDefinitionService> definitions, platform::EnvLookup env)
    : definitions_(std::move(definitions)), env_(std::move(env)) {}

GameConfig GameConfigService::marked(GameConfig g) const {
  if (g.Disabled && showDisabledGameConfigs(env_)) g.Name += " (Disabled)";
  return g;
}

std::vector<GameConfig> GameConfigService::effectiveGames() {
  std::vector<GameConfig> out;
  const auto catalogue = gameCatalogueInForce();
  for (const GameConfig& c : catalogue->configs) {
    if (definitions_) {
      if (auto g = definitions_->effectiveGame(c.ID)) {
        out.push_back(std::move(*g));
        continue;
      }
    }
    out.push_back(cloneGameConfig(c));
  }
  if (definitions_) {
    for (const std::string& id : definitions_->customGameIDs())
      if (auto g = definitions_->effectiveGame(id)) out.push_back(std::move(*g));
  }
  return out;
}

std::vector<GameConfigSummary> GameConfigService::ListGames() {
  std::vector<GameConfigSummary> out;
  for (const GameConfig& g : effectiveGames())
    if (gameConfigVisibleInClient(g, env_)) out.push_back(gameConfigSummaryForClient(g, env_));
  return out;
}

base::Result<GameConfig> GameConfigService::GetGameConfig(const std::string& raw) {
  const std::string id(base::TrimUnicodeSpace(raw));
  auto [listed, known] = catalogueGameConfig(id);
  if (definitions_) {
    auto g = definitions_->effectiveGame(id);
    if (g) return marked(std::move(*g));
    if (!known) return base::Fail(g.error());
  }
  if (known) return marked(std::move(listed));
  return base::Failf("unknown game: {}", id);
}

std::optional<GameConfig> GameConfigService::FindByAssociatedApp(const std::string& executable) {
  for (GameConfig& g : effectiveGames()) {
    if (!gameConfigVisibleInClient(g, env_)) continue;
    for (const std::string& app : g.AssociatedApps) {
      if (sameName(app, executable) || sameName(withoutExtension(app), executable)) return marked(std::move(g));
    }
  }
  return std::nullopt;
}

}  // namespace ombrel::app
