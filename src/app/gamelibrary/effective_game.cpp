#include "app/gamelibrary/effective_game.h"

#include <set>

#include "app/gamelibrary/community_layer.h"
#include "app/gamelibrary/layered_actions.h"
#include "app/gamelibrary/runtime_games.h"
#include "base/text/quote.h"
#include "bindings/definitions/definition_merge.h"

namespace ombrel::app {

base::Result<PreparedEffectiveGame> prepareEffective(const storedGameDefinitionStack& stack,
                                                     bindings::GameDefinitionCatalogue* definitions) {
  const auto current = currentGameCatalogue();
  const auto catalogue = gameCatalogueInForce();
  if (!definitions) return base::Failf("game definition catalogue unavailable");
  TRY(validateStoredStack(stack, *catalogue, definitions));
  const std::string& id = stack.GameID;

  bool localDraft = stack.Origin == "local";
  for (const auto& l : stack.Layers) localDraft = localDraft || l.Source == "local";

  GameDefinitionSettings merged;
  for (auto l = stack.Layers.rbegin(); l != stack.Layers.rend(); ++l) {
    if (l->Enabled) merged = mergeDefinitionSettings(merged, l->Settings);
  }

  const std::optional<CommunityInstallation> record = stackCommunityRecord(stack);
  const bool unusable = record && communityInstallationUnavailable(&*record);
  auto content = unusable ? bindings::MergeDefinitionContents(id, {}) : mergeAuthoringContents(id, stack.Layers);
  if (!content) return base::Fail(base::Wrap(content.error(), "invalid game definition"));
  if (unusable) merged.DefaultConfirmActions.clear();

  auto prepared = definitions->PrepareEffectiveDefinition(id, *content);
  if (!prepared) return base::Fail(base::Wrap(prepared.error(), "prepare game definition"));

  const GameConfig* listed = catalogue->find(id);
  GameConfig g;
  if (listed) {
    g = cloneGameConfig(*listed);
    g.discoveryTitle = listed->Name;
    g.discoveryTitleSet = true;
  } else {
    g.ID = id;
    g.Icon = "*";
    g.Status = "active";
    if (record) {
      g.discoveryTitle = record->TargetGame.value_or("");
      g.discoveryTitleSet = true;
    }
  }
  g.Source = stack.Origin;
  g.HasLocalDraft = localDraft;
  g.Name = merged.Name;
  if (g.Name.empty() && record) g.Name = record->Name;
  if (g.Name.empty()) g.Name = id;
  g.TargetGame = merged.TargetGame;
  if (g.TargetGame.empty() && record && record->TargetGame) g.TargetGame = *record->TargetGame;
  if (unusable) g.Disabled = true;
  g.AssociatedApps = merged.AssociatedApps;
  g.InstallPaths = merged.InstallPaths;
  g.DefaultBindingPath = merged.DefaultBindingPath;
  g.SuggestedWakeWord = merged.SuggestedWakeWord;
  g.DefaultConfirmActions = merged.DefaultConfirmActions;
  g.Description = merged.Description;
  g.PlayerActivity = merged.PlayerActivity;
  g.Terminology = merged.Terminology.value_or(std::vector<gamepack::TerminologyEntry>{});

  // Checked before the content authority's pack, whose own confirm rule would otherwise name
  // the missing action less plainly.
  if (!g.DefaultConfirmActions.empty() && (listed || stack.Origin != "ombrel")) {
    std::set<std::string_view> ids;
    for (const auto& a : prepared->summaries) ids.insert(a.ID);
    for (const std::string& a : g.DefaultConfirmActions) {
      if (!ids.contains(a))
        return base::Failf("invalid game definition: default confirm action {} is not defined",
                           base::Quote(a));
    }
  }

  if (stack.Origin != "ombrel" && !unusable) {
    auto [definition, err] = gamepack::ParseRuntimeDefinition(*content);
    TRY(std::move(err));
    gamepack::Pack pack;
    pack.SchemaVersion = 1;
    pack.Name = g.Name;
    pack.TargetGame = merged.TargetGame;
    pack.GameVersion = merged.GameVersion;
    pack.Description = merged.Description;
    pack.PlayerActivity = merged.PlayerActivity;
    pack.Terminology = g.Terminology;
    pack.SuggestedWakeWord = merged.SuggestedWakeWord;
    pack.DefaultConfirmActions = merged.DefaultConfirmActions;
    pack.Definition = std::move(definition);
    TRY(gamepack::ValidateRuntime(pack));
    if (record) {
      g.ContentAuthority = gamepack::ResolveContent{"community", record->PackageID, record->Release.ID,
                                                    record->Release.Digest, std::move(pack)};
    } else {
      g.ContentAuthority = gamepack::ResolveContent{"local", "", "", "", std::move(pack)};
    }
  }

  PreparedEffectiveGame out;
  out.actions = std::move(prepared->summaries);
  out.game = g;
  out.publish = [publishDefinition = std::move(prepared->publish), g = std::move(g), current] {
    if (publishDefinition) publishDefinition();
    publishRuntimeEffectiveGame(current, g);
  };
  return out;
}

}  // namespace ombrel::app
