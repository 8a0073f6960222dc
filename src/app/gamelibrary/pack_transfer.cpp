// Packs in and out of the library: the publishable pack, its text, an imported pack as a new
// local game, and action documents as text.
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/local_games.h"
#include "bindings/definitions/definition_yaml_writer.h"

namespace ombrel::app {

GameDefinitionSettings authoringSettingsDiff(const gamepack::Pack& base, const gamepack::Pack& edited);

base::Result<gamepack::Pack> GameDefinitionService::GetPublicationPack(const std::string& game_id) {
  gamepack::Pack pack = TRY(GetAuthoring(game_id));
  TRY(gamepack::Validate(pack));
  return pack;
}

base::Result<std::string> GameDefinitionService::ExportPack(const std::string& game_id) {
  return gamepack::Encode(TRY(GetPublicationPack(game_id)));
}

base::Result<GameDefinitionStack> GameDefinitionService::ImportPack(const std::string& text) {
  const gamepack::Pack pack = TRY(gamepack::Decode(text));
  std::lock_guard mutation(runtimeRefreshMu);
  std::unique_lock lock(mu);
  if (startupPending_ || !catalogue_) return base::Failf("game catalogue is not ready");
  std::string base = "local-" + definitionSlug(pack.Name);
  if (base.size() > 54) {
    base.resize(54);
    while (!base.empty() && base.back() == '-') base.pop_back();
  }
  std::string id = base;
  for (int n = 2; gameExistsLocked(id); n++) id = base + "-" + std::to_string(n);
  const std::string token = TRY(randomDefinitionToken(*random_));
  bindings::ActionDefaultMap definition = pack.Definition;
  definition.Game = id;
  GameDefinitionLayer layer;
  layer.ID = "local-" + token;
  layer.Name = pack.Name;
  layer.Source = "local";
  layer.Enabled = true;
  layer.Content = TRY(bindings::encodeDefinitionYAML(definition));
  layer.Settings = authoringSettingsDiff(gamepack::Pack{}, pack);
  storedGameDefinitionStack s;
  s.Version = 1;
  s.GameID = id;
  s.Origin = "local";
  s.Layers.push_back(std::move(layer));
  PreparedSnapshot prepared = TRY(prepareSnapshotLocked(s));
  if (base::Error err = persistLocked(s)) return base::Fail(base::Wrap(err, "import game pack"));
  commitLocked(s, prepared);
  lock.unlock();
  return finishMutation(id, prepared.stack);
}

base::Result<bindings::ActionDefaultMap> GameDefinitionService::ParseActionContent(const std::string& text) {
  auto [doc, err] = gamepack::ParseRuntimeDefinition(text);
  if (err) return base::Fail(std::move(err));
  return doc;
}

base::Result<std::string> GameDefinitionService::FormatActionContent(const bindings::ActionDefaultMap& doc) {
  std::string text = TRY(bindings::encodeDefinitionYAML(doc));
  TRY(ParseActionContent(text));
  return text;
}

}  // namespace ombrel::app
