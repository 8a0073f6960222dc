#include "app/gamelibrary/definition_model.h"

#include <set>

#include "app/gamelibrary/community_layer.h"
#include "app/gamelibrary/game_json.h"
#include "app/gamelibrary/layered_actions.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/text/quote.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_merge.h"
#include "bindings/definitions/definition_rules.h"
#include "bindings/definitions/game_defaults_service.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {

// Settings and layers keep presence (terminology, public overrides): absent stays absent.
constexpr auto JsonFieldsOf(const GameDefinitionSettings*) {
  using V = GameDefinitionSettings;
  using base::JsonKey;
  return std::tuple{JsonKey("name", &V::Name),
                    JsonKey("associatedApps", &V::AssociatedApps),
                    JsonKey("installPaths", &V::InstallPaths),
                    JsonKey("defaultBindingPath", &V::DefaultBindingPath),
                    JsonKey("suggestedWakeWord", &V::SuggestedWakeWord),
                    JsonKey("defaultConfirmActions", &V::DefaultConfirmActions),
                    JsonKey("description", &V::Description),
                    JsonKey("playerActivity", &V::PlayerActivity),
                    JsonKey("terminology", &V::Terminology),
                    JsonKey("targetGame", &V::TargetGame),
                    JsonKey("gameVersion", &V::GameVersion),
                    JsonKey("definitionGame", &V::DefinitionGame),
                    JsonKey("definitionGameVersion", &V::DefinitionGameVersion),
                    JsonKey("publicOverrides", &V::PublicOverrides)};
}

constexpr auto JsonFieldsOf(const storedGameDefinitionStack*) {
  using V = storedGameDefinitionStack;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{JsonKey("version", &V::Version),
                    JsonKey("gameId", &V::GameID),
                    JsonKey("origin", &V::Origin, kOmitIfEmpty),
                    JsonKey("ombrelDisabled", &V::OmbrelDisabled, kOmitIfEmpty),
                    JsonKey("layers", &V::Layers),
                    JsonKey("community", &V::Community, base::kRawJson | kOmitIfEmpty),
                    JsonKey("communityPack", &V::CommunityPack, base::kRawJson | kOmitIfEmpty),
                    JsonKey("communityDisabled", &V::CommunityDisabled, kOmitIfEmpty)};
}

namespace {

using base::Error;
using base::JsonWriter;
using base::kOmitEmpty;
using nlohmann::json;

constexpr std::string_view kPublicOverrideKeys[] = {
    "name",           "targetGame",        "description",           "gameVersion",
    "terminology",    "definitionGame",    "playerActivity",        "suggestedWakeWord",
    "defaultConfirmActions", "definitionGameVersion"};

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

bool overrides(const GameDefinitionSettings& s, const std::string& key) {
  if (!s.PublicOverrides) return false;
  auto it = s.PublicOverrides->find(key);
  return it != s.PublicOverrides->end() && it->second;
}

void writeSettings(JsonWriter& w, const GameDefinitionSettings& s) {
  w.BeginObject()
      .StringField("name", s.Name, kOmitEmpty)
      .StringArrayField("associatedApps", s.AssociatedApps, kOmitEmpty)
      .StringArrayField("installPaths", s.InstallPaths, kOmitEmpty)
      .StringField("defaultBindingPath", s.DefaultBindingPath, kOmitEmpty)
      .StringField("suggestedWakeWord", s.SuggestedWakeWord, kOmitEmpty)
      .StringArrayField("defaultConfirmActions", s.DefaultConfirmActions, kOmitEmpty)
      .StringField("description", s.Description, kOmitEmpty)
      .StringField("playerActivity", s.PlayerActivity, kOmitEmpty);
  if (s.Terminology && !s.Terminology->empty()) {
    w.ArrayField("terminology", *s.Terminology,
                 [](JsonWriter& a, const gamepack::TerminologyEntry& e) { gamepack::WriteJson(a, e); });
  }
  w.StringField("targetGame", s.TargetGame, kOmitEmpty)
      .StringField("gameVersion", s.GameVersion, kOmitEmpty)
      .StringField("definitionGame", s.DefinitionGame, kOmitEmpty)
      .StringField("definitionGameVersion", s.DefinitionGameVersion, kOmitEmpty);
  if (s.PublicOverrides && !s.PublicOverrides->empty())
    w.MapField("publicOverrides", *s.PublicOverrides, [](JsonWriter& v, bool b) { v.Bool(b); });
  w.EndObject();
}

// The fields an override sets, a list of texts; unlike the library's other lists, a null
// element is refused (a null list is none).
struct overrideFields {
  std::vector<std::string> names;
};

Error ReadJsonValue(const json& v, overrideFields& out) {
  if (!v.is_array()) return engine::JsonTypeError("an array", v);
  for (size_t i = 0; i < v.size(); i++) {
    if (!v[i].is_string()) return engine::JsonElementBelow(i, engine::JsonTypeError("a string", v[i]));
    out.names.push_back(v[i].get<std::string>());
  }
  return {};
}

// A layer as stored, its overrides as read.
struct storedLayer : GameDefinitionLayer {
  std::map<std::string, overrideFields> overrides;
};

constexpr auto JsonFieldsOf(const storedLayer*) {
  using V = storedLayer;
  using base::JsonKey;
  return std::tuple{JsonKey("id", &V::ID),           JsonKey("name", &V::Name),
                    JsonKey("source", &V::Source),   JsonKey("enabled", &V::Enabled),
                    JsonKey("settings", &V::Settings), JsonKey("content", &V::Content),
                    JsonKey("actionOverrides", &V::overrides)};
}

// What a stack sent back for saving holds.
struct savedStack {
  std::string GameID, Revision;
  std::vector<GameDefinitionLayer> Layers;
};

constexpr auto JsonFieldsOf(const savedStack*) {
  using V = savedStack;
  using base::JsonKey;
  return std::tuple{JsonKey("gameId", &V::GameID), JsonKey("revision", &V::Revision),
                    JsonKey("layers", &V::Layers)};
}

void writeLayers(JsonWriter& w, const std::vector<GameDefinitionLayer>& layers) {
  w.Key("layers").BeginArray();
  for (const auto& l : layers) WriteJson(w, l);
  w.EndArray();
}

base::Result<json> parseObject(std::string_view bytes) {
  json j = base::ParseJson(bytes);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  if (!j.is_object()) return base::Failf("expected a JSON object");
  return j;
}

bool textListOK(const std::vector<std::string>& list, size_t limit) {
  if (list.size() > limit) return false;
  for (const std::string& e : list)
    if (blank(e) || e.size() > 4096) return false;
  return true;
}

}  // namespace

void WriteJson(JsonWriter& w, const GameDefinitionLayer& l) {
  w.BeginObject()
      .StringField("id", l.ID)
      .StringField("name", l.Name)
      .StringField("source", l.Source)
      .BoolField("enabled", l.Enabled);
  writeSettings(w.Key("settings"), l.Settings);
  w.StringField("content", l.Content);
  w.MapField("actionOverrides", l.ActionOverrides,
             [](JsonWriter& v, const std::vector<std::string>& fields) {
               v.BeginArray();
               for (const auto& f : fields) v.String(f);
               v.EndArray();
             },
             kOmitEmpty);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const GameDefinitionStack& s) {
  w.BeginObject().StringField("gameId", s.GameID).StringField("revision", s.Revision);
  writeLayers(w, s.Layers);
  WriteJson(w.Key("effectiveGame"), s.EffectiveGame);
  w.ArrayField("effectiveActions", s.EffectiveActions,
               [](JsonWriter& a, const bindings::ActionSummary& e) { bindings::WriteJson(a, e); });
  w.StringField("runtimeRefreshError", s.RuntimeRefreshError, kOmitEmpty);
  if (!s.Community.empty()) w.RawField("community", s.Community);
  w.EndObject();
}

base::Result<std::string> encodeDefinitionStack(const GameDefinitionStack& s) {
  JsonWriter w;
  WriteJson(w, s);
  return w.Finish();
}

// A layer as the library's files and the UI hold it; keys match without letter case.
static Error ReadJson(const json& j, GameDefinitionLayer& out) {
  storedLayer l;
  TRY(engine::ReadJsonTable(j, l, engine::kJsonFoldedPathReader));
  for (auto& [id, fields] : l.overrides) l.ActionOverrides[id] = std::move(fields.names);
  out = std::move(static_cast<GameDefinitionLayer&>(l));
  return {};
}

base::Result<GameDefinitionStack> decodeDefinitionStack(std::string_view bytes) {
  json j = TRY(parseObject(bytes));
  savedStack saved;
  TRY(engine::ReadJsonTable(j, saved, engine::kJsonFoldedPathReader));
  GameDefinitionStack s;
  s.GameID = std::move(saved.GameID);
  s.Revision = std::move(saved.Revision);
  s.Layers = std::move(saved.Layers);
  return s;
}

base::Result<std::string> encodeStoredStack(const storedGameDefinitionStack& s) {
  JsonWriter w;
  base::WriteJsonRecord(w, s);
  return w.Finish();
}

base::Result<storedGameDefinitionStack> decodeStoredStack(std::string_view bytes) {
  json j = TRY(parseObject(bytes));
  storedGameDefinitionStack s;
  TRY(engine::ReadJsonTable(j, s, engine::kJsonFoldedPathReader));
  return s;
}

base::Result<std::string> revisionForDefinition(const storedGameDefinitionStack& s) {
  JsonWriter w;
  w.BeginObject().StringField("gameId", s.GameID);
  writeLayers(w, s.Layers);
  w.EndObject();
  auto bytes = w.Finish();
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "compute game definition revision"));
  return base::Sha256Hex(*bytes);
}

base::Error validateDefinitionSettings(std::string_view layer_id, const GameDefinitionSettings& s) {
  gamepack::Pack pack;
  pack.SchemaVersion = 1;
  pack.Name = std::string(layer_id);
  pack.TargetGame = s.TargetGame;
  pack.GameVersion = s.GameVersion;
  pack.Description = s.Description;
  pack.PlayerActivity = s.PlayerActivity;
  if (s.Terminology) pack.Terminology = *s.Terminology;
  pack.SuggestedWakeWord = s.SuggestedWakeWord;
  pack.Definition = {1, s.DefinitionGame, s.DefinitionGameVersion, {}};
  if (Error err = gamepack::Validate(pack))
    return base::Wrapf(err, "invalid game knowledge layer {}", base::Quote(layer_id));
  if (s.PublicOverrides) {
    for (const auto& [key, flag] : *s.PublicOverrides) {
      if (std::find(std::begin(kPublicOverrideKeys), std::end(kPublicOverrideKeys), key) ==
          std::end(kPublicOverrideKeys))
        return Error::Format("invalid public override field {}", base::Quote(key));
    }
  }
  if (s.Name.size() > 120 || s.DefaultBindingPath.size() > 4096 || s.SuggestedWakeWord.size() > 120)
    return Error::Format("invalid game definition layer {} settings", base::Quote(layer_id));
  const struct {
    const char* key;
    const std::vector<std::string>& list;
    size_t limit;
  } lists[] = {{"associatedApps", s.AssociatedApps, 256},
               {"installPaths", s.InstallPaths, 256},
               {"defaultConfirmActions", s.DefaultConfirmActions, 3000}};
  for (const auto& l : lists) {
    if (!textListOK(l.list, l.limit))
      return Error::Format("invalid game definition layer {} {}", base::Quote(layer_id), l.key);
  }
  return {};
}

GameDefinitionSettings mergeDefinitionSettings(const GameDefinitionSettings& base,
                                               const GameDefinitionSettings& overlay) {
  GameDefinitionSettings out = base;
  auto text = [&](std::string& into, const std::string& from, const char* key) {
    if (!from.empty() || overrides(overlay, key)) into = from;
  };
  text(out.DefinitionGame, overlay.DefinitionGame, "definitionGame");
  text(out.DefinitionGameVersion, overlay.DefinitionGameVersion, "definitionGameVersion");
  text(out.Description, overlay.Description, "description");
  text(out.PlayerActivity, overlay.PlayerActivity, "playerActivity");
  text(out.TargetGame, overlay.TargetGame, "targetGame");
  text(out.GameVersion, overlay.GameVersion, "gameVersion");
  if (overlay.Terminology || overrides(overlay, "terminology")) {
    if (overlay.Terminology && !overlay.Terminology->empty()) {
      out.Terminology = overlay.Terminology;
    } else {
      out.Terminology.reset();
    }
  }
  if (overrides(overlay, "suggestedWakeWord")) out.SuggestedWakeWord = overlay.SuggestedWakeWord;
  if (overrides(overlay, "defaultConfirmActions")) out.DefaultConfirmActions = overlay.DefaultConfirmActions;

  auto trimmed = [](std::string& into, const std::string& from) {
    std::string_view t = base::TrimUnicodeSpace(from);
    if (!t.empty()) into = std::string(t);
  };
  trimmed(out.Name, overlay.Name);
  trimmed(out.DefaultBindingPath, overlay.DefaultBindingPath);
  trimmed(out.SuggestedWakeWord, overlay.SuggestedWakeWord);
  if (!overlay.AssociatedApps.empty()) out.AssociatedApps = overlay.AssociatedApps;
  if (!overlay.InstallPaths.empty()) out.InstallPaths = overlay.InstallPaths;
  if (!overlay.DefaultConfirmActions.empty()) out.DefaultConfirmActions = overlay.DefaultConfirmActions;
  return out;  // the base's public overrides stay; overrides are never merged
}

bool definitionSettingsEqual(const GameDefinitionSettings& a, const GameDefinitionSettings& b) {
  // Plain lists: absent and empty are one value here; terminology and overrides keep presence.
  return a.Name == b.Name && a.AssociatedApps == b.AssociatedApps && a.InstallPaths == b.InstallPaths &&
         a.DefaultBindingPath == b.DefaultBindingPath && a.SuggestedWakeWord == b.SuggestedWakeWord &&
         a.DefaultConfirmActions == b.DefaultConfirmActions && a.Description == b.Description &&
         a.PlayerActivity == b.PlayerActivity && a.TargetGame == b.TargetGame &&
         a.GameVersion == b.GameVersion && a.DefinitionGame == b.DefinitionGame &&
         a.DefinitionGameVersion == b.DefinitionGameVersion && a.Terminology == b.Terminology &&
         a.PublicOverrides == b.PublicOverrides;
}

GameDefinitionSettings firstPartyLayerSettings(const GameConfig& c) {
  GameDefinitionSettings s;
  s.Name = c.Name;
  s.AssociatedApps = c.AssociatedApps;
  s.InstallPaths = c.InstallPaths;
  s.DefaultBindingPath = c.DefaultBindingPath;
  s.SuggestedWakeWord = c.SuggestedWakeWord;
  s.DefaultConfirmActions = c.DefaultConfirmActions;
  s.Description = c.Description;
  s.PlayerActivity = c.PlayerActivity;
  if (!c.Terminology.empty()) s.Terminology = c.Terminology;
  s.TargetGame = c.TargetGame;
  return s;
}

std::optional<GameDefinitionLayer> canonicalOmbrelLayer(std::string_view game_id,
                                                        const gameCatalogueSnapshot& catalogue,
                                                        bindings::GameDefinitionCatalogue* definitions) {
  const GameConfig* c = catalogue.find(game_id);
  if (!c || !definitions) return std::nullopt;
  GameDefinitionLayer l;
  if (auto doc = definitions->GetOmbrelDefinition(std::string(game_id))) {
    l.Content = std::move(*doc);
  } else {
    auto empty = bindings::MergeDefinitionContents(game_id, {});
    if (!empty) return std::nullopt;
    l.Content = std::move(*empty);
  }
  l.Settings = firstPartyLayerSettings(*c);
  l.ID = "ombrel";
  l.Name = "Ombrel";
  l.Source = "ombrel";
  l.Enabled = true;
  return l;
}

base::Error validateStoredStack(const storedGameDefinitionStack& s,
                                const gameCatalogueSnapshot& catalogue,
                                bindings::GameDefinitionCatalogue* definitions) {
  if (!definitions) return Error::New("game definition catalogue unavailable");
  if (!bindings::validGameID(s.GameID)) return Error::New("invalid game definition gameId");
  if (!s.Origin.empty() && s.Origin != "ombrel" && s.Origin != "local" && s.Origin != "community")
    return Error::New("invalid game definition origin");
  if (s.Layers.size() > kMaxDefinitionLayers)
    return Error::Format("invalid game definition: too many layers ({} > {})", s.Layers.size(),
                         kMaxDefinitionLayers);
  const auto canonical = canonicalOmbrelLayer(s.GameID, catalogue, definitions);
  std::set<std::string> seen;
  int ombrel = 0;
  for (size_t i = 0; i < s.Layers.size(); i++) {
    const GameDefinitionLayer& l = s.Layers[i];
    if (base::TrimUnicodeSpace(l.ID).size() != l.ID.size() || !bindings::validGameID(l.ID))
      return Error::Format("invalid game definition layer {} id", i + 1);
    if (!seen.insert(l.ID).second)
      return Error::Format("invalid game definition: duplicate layer id {}", base::Quote(l.ID));
    if (blank(l.Name) || l.Name.size() > 120)
      return Error::Format("invalid game definition layer {} name", base::Quote(l.ID));
    TRY(validateDefinitionSettings(l.ID, l.Settings));
    if (l.Source == "ombrel") {
      if (!canonical || l.ID != canonical->ID || l.Name != canonical->Name ||
          l.Content != canonical->Content || !definitionSettingsEqual(l.Settings, canonical->Settings) ||
          !l.ActionOverrides.empty())
        return Error::New("invalid game definition: forged Ombrel layer");
      ombrel++;
    } else if (l.Source == "local") {
      if (l.ActionOverrides.empty()) {
        auto merged = bindings::MergeDefinitionContents(s.GameID, {l.Content});
        if (!merged)
          return base::Wrapf(merged.error(), "invalid game definition layer {}", base::Quote(l.ID));
      } else {
        TRY(validateAuthoringLayer(l));
      }
    } else if (l.Source == "community") {
      TRY(validateCommunityBase(s, l));
    } else {
      return Error::Format("invalid game definition layer {} source", base::Quote(l.ID));
    }
  }
  if (canonical && ombrel != 1) return Error::New("invalid game definition: Ombrel layer is required");
  return {};
}

storedGameDefinitionStack newLocalStack(std::string_view game_id, std::string_view layer_id,
                                        std::string_view name, std::string content) {
  storedGameDefinitionStack s;
  s.Version = 1;
  s.GameID = std::string(game_id);
  s.Origin = "local";
  GameDefinitionLayer l;
  l.ID = std::string(layer_id);
  l.Name = std::string(name);
  l.Source = "local";
  l.Enabled = true;
  l.Settings.Name = std::string(name);
  l.Content = std::move(content);
  s.Layers.push_back(std::move(l));
  return s;
}

}  // namespace ombrel::app
