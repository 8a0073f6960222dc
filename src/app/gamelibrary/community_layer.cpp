#include "app/gamelibrary/community_layer.h"

namespace ombrel::app {

base::Result<GameDefinitionLayer> communityBaseLayer(std::string_view game_id, const gamepack::Pack& pack) {
  GameDefinitionLayer l;
  l.ID = "community";
  l.Name = "Community";
  l.Source = "community";
  l.Enabled = true;
  l.Content = TRY(gamepack::FormatDefinition(pack.Definition.SchemaVersion, game_id, pack.Definition.GameVersion,
                                             pack.Definition.Actions));
  GameDefinitionSettings& s = l.Settings;
  s.Name = pack.Name;
  s.TargetGame = pack.TargetGame;
  s.GameVersion = pack.GameVersion;
  s.DefinitionGame = pack.Definition.Game;
  s.DefinitionGameVersion = pack.Definition.GameVersion;
  s.Description = pack.Description;
  s.PlayerActivity = pack.PlayerActivity;
  s.SuggestedWakeWord = pack.SuggestedWakeWord;
  if (!pack.Terminology.empty()) s.Terminology = pack.Terminology;
  s.DefaultConfirmActions = pack.DefaultConfirmActions;
  return l;
}

std::optional<CommunityInstallation> stackCommunityRecord(const storedGameDefinitionStack& s) {
  if (s.Community.empty()) return std::nullopt;
  auto r = decodeCommunityInstallation(s.Community);
  if (!r) return std::nullopt;
  return std::move(*r);
}

base::Error validateCommunityBase(const storedGameDefinitionStack& s, const GameDefinitionLayer& layer) {
  const auto record = stackCommunityRecord(s);
  if (s.Origin != "community" || !record || s.CommunityPack.empty() ||
      s.GameID != communityGameID(record->PackageID))
    return base::Error::New("invalid community source ownership");
  // Decode applies the rules of a downloaded pack (size limit, public definition rules).
  const gamepack::Pack pack = TRY(gamepack::Decode(s.CommunityPack));
  GameDefinitionLayer expected = TRY(communityBaseLayer(s.GameID, pack));
  expected.Enabled = layer.Enabled;
  if (!(expected == layer)) return base::Error::New("community source content is immutable");
  return {};
}

base::Error validateCommunityLayerEdit(const std::vector<GameDefinitionLayer>& layers,
                                       const storedGameDefinitionStack& stored) {
  const GameDefinitionLayer* old = nullptr;
  for (const GameDefinitionLayer& l : stored.Layers)
    if (l.Source == "community") old = &l;
  bool met = false;
  for (const GameDefinitionLayer& l : layers) {
    if (l.Source != "community") continue;
    if (!old || met) return base::Error::New("community source is service-owned");
    met = true;
    GameDefinitionLayer same = l;
    same.Enabled = old->Enabled;
    if (!(same == *old)) return base::Error::New("community source is immutable");
  }
  if (old && !met) return base::Error::New("use Uninstall to remove community source");
  return {};
}

}  // namespace ombrel::app
