// Authoring: a game's definition edited as one flat pack, saved back as the smallest set of
// changes to its local layers plus one "authoring-" layer in front. Inherited (first-party and
// community) layers are never changed.
#include <algorithm>
#include <map>
#include <set>

#include "app/gamelibrary/community_layer.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/layered_actions.h"
#include "app/gamelibrary/local_games.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "bindings/definitions/definition_yaml_writer.h"

namespace ombrel::app {
namespace {

using bindings::ActionDefaultMap;
using bindings::DefaultActionDef;
using gamepack::Pack;

constexpr std::string_view kActionFields[] = {"type",        "actions",  "inter_action_delay_ms", "translations",
                                              "description", "category", "successiveCalls",       "default_key"};

bool fieldEqual(std::string_view f, const DefaultActionDef& a, const DefaultActionDef& b) {
  if (f == "type") return a.Type == b.Type;
  if (f == "actions") return a.Actions == b.Actions;
  if (f == "inter_action_delay_ms") return a.InterActionDelayMs == b.InterActionDelayMs;
  if (f == "translations") return a.Translations == b.Translations;
  if (f == "description") return a.Description == b.Description;
  if (f == "category") return a.Category == b.Category;
  if (f == "successiveCalls") return a.SuccessiveCalls == b.SuccessiveCalls;
  if (f == "default_key") return a.DefaultKey == b.DefaultKey;
  return false;
}

void copyField(DefaultActionDef& t, std::string_view f, const DefaultActionDef& s) {
  if (f == "type") t.Type = s.Type;
  if (f == "actions") t.Actions = s.Actions;
  if (f == "inter_action_delay_ms") t.InterActionDelayMs = s.InterActionDelayMs;
  if (f == "translations") t.Translations = s.Translations;
  if (f == "description") t.Description = s.Description;
  if (f == "category") t.Category = s.Category;
  if (f == "successiveCalls") t.SuccessiveCalls = s.SuccessiveCalls;
  if (f == "default_key") t.DefaultKey = s.DefaultKey;
}

std::vector<std::string> actionDiff(const DefaultActionDef& base, const DefaultActionDef& edited) {
  std::vector<std::string> out;
  for (std::string_view f : kActionFields)
    if (!fieldEqual(f, base, edited)) out.emplace_back(f);
  return out;
}

base::Result<Pack> packFromLayers(const std::string& game_id, const std::vector<GameDefinitionLayer>& layers) {
  GameDefinitionSettings merged;
  for (auto l = layers.rbegin(); l != layers.rend(); ++l)
    if (l->Enabled) merged = mergeDefinitionSettings(merged, l->Settings);
  const std::string content = TRY(mergeAuthoringContents(game_id, layers));
  auto [definition, err] = gamepack::ParseRuntimeDefinition(content);
  TRY(std::move(err));
  Pack p;
  p.SchemaVersion = 1;
  p.Name = merged.Name.empty() ? game_id : merged.Name;
  p.TargetGame = merged.TargetGame;
  p.GameVersion = merged.GameVersion;
  p.Description = merged.Description;
  p.PlayerActivity = merged.PlayerActivity;
  p.Terminology = merged.Terminology.value_or(std::vector<gamepack::TerminologyEntry>{});
  p.SuggestedWakeWord = merged.SuggestedWakeWord;
  p.DefaultConfirmActions = merged.DefaultConfirmActions;
  p.Definition = std::move(definition);
  p.Definition.Game = merged.DefinitionGame;
  p.Definition.GameVersion = merged.DefinitionGameVersion;
  TRY(gamepack::ValidateRuntime(p));
  return p;
}

base::Result<Pack> packWithSourceIdentity(const std::string& game_id, const std::vector<GameDefinitionLayer>& layers,
                                          const std::string& community) {
  Pack p = TRY(packFromLayers(game_id, layers));
  bool named = false;
  for (const auto& l : layers) named = named || (l.Enabled && !base::TrimUnicodeSpace(l.Settings.Name).empty());
  if (named || community.empty()) return p;
  auto record = decodeCommunityInstallation(community);
  if (!record || record->Name.empty()) return p;
  p.Name = record->Name;
  TRY(gamepack::ValidateRuntime(p));
  return p;
}

std::vector<GameDefinitionLayer> inheritedLayers(const std::vector<GameDefinitionLayer>& layers) {
  std::vector<GameDefinitionLayer> out;
  for (const auto& l : layers)
    if (l.Source != "local") out.push_back(l);
  return out;
}

// The settings holding the edited value of every authoring key that differs, each named in
// publicOverrides so that an empty value takes effect.
GameDefinitionSettings settingsDiff(const Pack& base, const Pack& edited) {
  GameDefinitionSettings s;
  s.PublicOverrides.emplace();
  auto mark = [&](const char* key) { (*s.PublicOverrides)[key] = true; };
  if (base.Name != edited.Name) s.Name = edited.Name, mark("name");
  if (base.TargetGame != edited.TargetGame) s.TargetGame = edited.TargetGame, mark("targetGame");
  if (base.GameVersion != edited.GameVersion) s.GameVersion = edited.GameVersion, mark("gameVersion");
  if (base.Definition.Game != edited.Definition.Game) s.DefinitionGame = edited.Definition.Game, mark("definitionGame");
  if (base.Definition.GameVersion != edited.Definition.GameVersion)
    s.DefinitionGameVersion = edited.Definition.GameVersion, mark("definitionGameVersion");
  if (base.Description != edited.Description) s.Description = edited.Description, mark("description");
  if (base.PlayerActivity != edited.PlayerActivity) s.PlayerActivity = edited.PlayerActivity, mark("playerActivity");
  if (base.Terminology != edited.Terminology) s.Terminology = edited.Terminology, mark("terminology");
  if (base.SuggestedWakeWord != edited.SuggestedWakeWord)
    s.SuggestedWakeWord = edited.SuggestedWakeWord, mark("suggestedWakeWord");
  if (base.DefaultConfirmActions != edited.DefaultConfirmActions)
    s.DefaultConfirmActions = edited.DefaultConfirmActions, mark("defaultConfirmActions");
  return s;
}

void clearAuthoringSettings(GameDefinitionSettings& s, const std::set<std::string>& keys) {
  for (const std::string& k : keys) {
    if (k == "name") s.Name.clear();
    if (k == "targetGame") s.TargetGame.clear();
    if (k == "gameVersion") s.GameVersion.clear();
    if (k == "definitionGame") s.DefinitionGame.clear();
    if (k == "definitionGameVersion") s.DefinitionGameVersion.clear();
    if (k == "description") s.Description.clear();
    if (k == "playerActivity") s.PlayerActivity.clear();
    if (k == "terminology") s.Terminology.reset();
    if (k == "suggestedWakeWord") s.SuggestedWakeWord.clear();
    if (k == "defaultConfirmActions") s.DefaultConfirmActions.clear();
    if (s.PublicOverrides) s.PublicOverrides->erase(k);
  }
}

std::set<std::string> keysOf(const GameDefinitionSettings& s) {
  std::set<std::string> keys;
  if (s.PublicOverrides)
    for (const auto& [k, on] : *s.PublicOverrides) keys.insert(k);
  return keys;
}

base::Result<ActionDefaultMap> readDocument(const std::string& content) {
  return bindings::decodeDefinitionYAML(content, nullptr);
}

}  // namespace

GameDefinitionSettings authoringSettingsDiff(const Pack& base, const Pack& edited) { return settingsDiff(base, edited); }

base::Result<Pack> GameDefinitionService::GetAuthoring(const std::string& game_id) {
  const GameDefinitionStack s = TRY(GetDefinitions(game_id));
  return packWithSourceIdentity(s.GameID, s.Layers, s.Community);
}

base::Result<Pack> GameDefinitionService::GetBaseAuthoring(const std::string& game_id) {
  const GameDefinitionStack s = TRY(GetDefinitions(game_id));
  return packWithSourceIdentity(s.GameID, inheritedLayers(s.Layers), s.Community);
}

base::Result<GameDefinitionStack> GameDefinitionService::SaveAuthoring(const std::string& game_id,
                                                                       const std::string& revision,
                                                                       const Pack& edited) {
  TRY(gamepack::ValidateRuntime(edited));
  GameDefinitionStack snapshot = TRY(GetDefinitions(game_id));
  if (revision != snapshot.Revision) return base::Failf("stale game definition revision");
  const std::string& id = snapshot.GameID;
  const Pack base = TRY(packWithSourceIdentity(id, inheritedLayers(snapshot.Layers), snapshot.Community));
  const Pack current = TRY(packWithSourceIdentity(id, snapshot.Layers, snapshot.Community));

  std::map<std::string, DefaultActionDef> currentActions, baseActions;
  for (const auto& a : current.Definition.Actions) currentActions[a.ID] = a;
  for (const auto& a : base.Definition.Actions) baseActions[a.ID] = a;
  std::set<std::string> vanished;
  for (const auto& [aid, a] : currentActions) vanished.insert(aid);
  std::map<std::string, std::vector<std::string>> changes;
  std::set<std::string> editedIDs;
  for (const auto& a : edited.Definition.Actions) {
    auto it = currentActions.find(a.ID);
    const auto diff = actionDiff(it == currentActions.end() ? DefaultActionDef{} : it->second, a);
    if (it == currentActions.end() || !diff.empty()) changes[a.ID] = diff;
    vanished.erase(a.ID);
    editedIDs.insert(a.ID);
  }
  const std::set<std::string> changedSettings = keysOf(settingsDiff(current, edited));
  for (const auto& [aid, a] : baseActions)
    if (!editedIDs.contains(aid))
      return base::Failf("cannot delete inherited action {}; revert its local changes instead", base::Quote(aid));

  ActionDefaultMap authored{1, id, "", {}};
  std::map<std::string, std::vector<std::string>> overrides;
  std::map<std::string, std::set<std::string>> reverted;
  for (const auto& a : edited.Definition.Actions) {
    auto change = changes.find(a.ID);
    if (change == changes.end()) continue;
    DefaultActionDef made;
    made.ID = a.ID;
    std::vector<std::string> set;
    auto b = baseActions.find(a.ID);
    const DefaultActionDef baseAction = b == baseActions.end() ? DefaultActionDef{} : b->second;
    for (const std::string& f : change->second) {
      if (fieldEqual(f, a, baseAction)) {
        reverted[a.ID].insert(f);
      } else {
        copyField(made, f, a);
        set.push_back(f);
      }
    }
    if (!set.empty() || !currentActions.contains(a.ID)) {
      authored.Actions.push_back(made);
      overrides[a.ID] = set;
    }
  }

  std::vector<GameDefinitionLayer> layers = snapshot.Layers;
  for (GameDefinitionLayer& l : layers) {
    if (l.Source != "local" || !l.Enabled) continue;
    ActionDefaultMap doc = TRY(readDocument(l.Content));
    bool touched = false;
    std::vector<DefaultActionDef> kept;
    for (DefaultActionDef& a : doc.Actions) {
      if (vanished.contains(a.ID)) {
        l.ActionOverrides.erase(a.ID);
        touched = true;
        continue;
      }
      if (auto r = reverted.find(a.ID); r != reverted.end()) {
        for (const std::string& f : r->second) {
          copyField(a, f, DefaultActionDef{});
          touched = true;
          if (auto o = l.ActionOverrides.find(a.ID); o != l.ActionOverrides.end()) {
            std::erase(o->second, f);
            if (o->second.empty()) l.ActionOverrides.erase(o);
          }
        }
      }
      kept.push_back(std::move(a));
    }
    if (touched) {
      doc.Actions = std::move(kept);
      l.Content = TRY(bindings::encodeDefinitionYAML(doc));
    }
    clearAuthoringSettings(l.Settings, changedSettings);
  }

  GameDefinitionSettings authoringSettings = settingsDiff(base, edited);
  std::set<std::string> notChanged;
  for (const std::string& k : keysOf(authoringSettings))
    if (!changedSettings.contains(k)) notChanged.insert(k);
  clearAuthoringSettings(authoringSettings, notChanged);
  if (!overrides.empty() || !keysOf(authoringSettings).empty()) {
    auto found = std::find_if(layers.begin(), layers.end(), [](const GameDefinitionLayer& l) {
      return l.Source == "local" && l.Enabled && l.Name == "Local authoring" && l.ID.starts_with("authoring-");
    });
    if (found == layers.end()) {
      std::string token;
      {
        std::lock_guard lock(mu);
        token = TRY(randomDefinitionToken(*random_));
      }
      GameDefinitionLayer l;
      l.ID = "authoring-" + token;
      l.Name = "Local authoring";
      l.Source = "local";
      l.Enabled = true;
      l.Settings = authoringSettings;
      l.Content = TRY(bindings::encodeDefinitionYAML(authored));
      l.ActionOverrides = overrides;
      layers.insert(layers.begin(), std::move(l));
    } else {
      GameDefinitionLayer l = *found;
      ActionDefaultMap doc = TRY(readDocument(l.Content));
      for (const DefaultActionDef& a : authored.Actions) {
        auto same = std::find_if(doc.Actions.begin(), doc.Actions.end(),
                                 [&](const DefaultActionDef& d) { return d.ID == a.ID; });
        if (same == doc.Actions.end()) {
          doc.Actions.push_back(a);
        } else {
          for (const std::string& f : overrides[a.ID]) copyField(*same, f, a);
        }
      }
      l.Content = TRY(bindings::encodeDefinitionYAML(doc));
      const auto keys = keysOf(authoringSettings);
      l.Settings = mergeDefinitionSettings(l.Settings, authoringSettings);
      if (!l.Settings.PublicOverrides) l.Settings.PublicOverrides.emplace();
      for (const std::string& k : keys) (*l.Settings.PublicOverrides)[k] = true;
      for (const auto& [aid, fields] : overrides) {
        auto& list = l.ActionOverrides[aid];
        for (const std::string& f : fields)
          if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
      }
      layers.erase(found);
      layers.insert(layers.begin(), std::move(l));
    }
  }
  snapshot.Layers = std::move(layers);
  return SaveDefinitions(snapshot);
}

}  // namespace ombrel::app
