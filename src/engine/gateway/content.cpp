#include "engine/gateway/content.h"

#include "base/json_encoder.h"
#include "base/sha256.h"
#include "engine/gateway/json_fields.h"

namespace ombrel::gateway {

using base::kOmitEmpty;

void WriteDefaultKey(base::JsonWriter& w, const PackDefaultKey& k) {
  w.BeginObject()
      .StringField("key", k.Key)
      .StringArrayField("modifiers", k.Modifiers, kOmitEmpty)
      .StringField("type", k.Type, kOmitEmpty)
      .StringField("button", k.Button, kOmitEmpty)
      .StringField("device_id", k.DeviceID, kOmitEmpty)
      .StringField("axis", k.Axis, kOmitEmpty)
      .StringField("activation_mode", k.ActivationMode, kOmitEmpty);
  if (k.HoldDuration) w.IntField("hold_duration", *k.HoldDuration);
  w.BoolField("double_tap", k.DoubleTap, kOmitEmpty).EndObject();
}

void WriteAction(base::JsonWriter& w, const PackAction& a) {
  w.BeginObject()
      .StringField("id", a.ID)
      .StringField("type", a.Type)
      .StringArrayField("actions", a.Actions, kOmitEmpty);
  if (a.InterActionDelayMs) w.IntField("inter_action_delay_ms", *a.InterActionDelayMs);
  if (!a.Translations.empty()) {
    w.Key("translations").BeginObject();
    for (const auto& [k, v] : a.Translations) w.StringField(k, v);
    w.EndObject();
  }
  w.StringField("description", a.Description, kOmitEmpty)
      .StringField("category", a.Category, kOmitEmpty)
      .StringField("successiveCalls", a.SuccessiveCalls, kOmitEmpty);
  if (a.DefaultKey) {
    w.Key("default_key");
    WriteDefaultKey(w, *a.DefaultKey);
  }
  w.EndObject();
}

base::Error ReadJson(const nlohmann::json& j, PackTerm& v) {
  TRY(json::Field(j, "term", v.Term));
  return json::Field(j, "meaning", v.Meaning);
}

base::Error ReadJson(const nlohmann::json& j, PackDefaultKey& v) {
  TRY(json::Field(j, "key", v.Key));
  TRY(json::Field(j, "modifiers", v.Modifiers));
  TRY(json::Field(j, "type", v.Type));
  TRY(json::Field(j, "button", v.Button));
  TRY(json::Field(j, "device_id", v.DeviceID));
  TRY(json::Field(j, "axis", v.Axis));
  TRY(json::Field(j, "activation_mode", v.ActivationMode));
  TRY(json::Field(j, "hold_duration", v.HoldDuration));
  return json::Field(j, "double_tap", v.DoubleTap);
}

base::Error ReadJson(const nlohmann::json& j, PackAction& v) {
  TRY(json::Field(j, "id", v.ID));
  TRY(json::Field(j, "type", v.Type));
  TRY(json::Field(j, "actions", v.Actions));
  TRY(json::Field(j, "inter_action_delay_ms", v.InterActionDelayMs));
  TRY(json::Field(j, "translations", v.Translations));
  TRY(json::Field(j, "description", v.Description));
  TRY(json::Field(j, "category", v.Category));
  TRY(json::Field(j, "successiveCalls", v.SuccessiveCalls));
  return json::Field(j, "default_key", v.DefaultKey);
}

base::Error ReadJson(const nlohmann::json& j, PackDefinition& v) {
  TRY(json::Field(j, "schema_version", v.SchemaVersion));
  TRY(json::Field(j, "game", v.Game));
  TRY(json::Field(j, "game_version", v.GameVersion));
  return json::Field(j, "actions", v.Actions);
}

base::Error ReadJson(const nlohmann::json& j, Pack& v) {
  TRY(json::Field(j, "schemaVersion", v.SchemaVersion));
  TRY(json::Field(j, "name", v.Name));
  TRY(json::Field(j, "targetGame", v.TargetGame));
  TRY(json::Field(j, "gameVersion", v.GameVersion));
  TRY(json::Field(j, "description", v.Description));
  TRY(json::Field(j, "playerActivity", v.PlayerActivity));
  TRY(json::Field(j, "terminology", v.Terminology));
  TRY(json::Field(j, "suggestedWakeWord", v.SuggestedWakeWord));
  TRY(json::Field(j, "defaultConfirmActions", v.DefaultConfirmActions));
  return json::Field(j, "definition", v.Definition);
}

void WriteJson(base::JsonWriter& w, const Pack& v) {
  w.BeginObject()
      .IntField("schemaVersion", v.SchemaVersion)
      .StringField("name", v.Name)
      .StringField("targetGame", v.TargetGame)
      .StringField("gameVersion", v.GameVersion)
      .StringField("description", v.Description)
      .StringField("playerActivity", v.PlayerActivity)
      .ArrayField("terminology", v.Terminology, [](base::JsonWriter& w, const PackTerm& t) {
        w.BeginObject().StringField("term", t.Term).StringField("meaning", t.Meaning).EndObject();
      })
      .StringField("suggestedWakeWord", v.SuggestedWakeWord)
      .StringArrayField("defaultConfirmActions", v.DefaultConfirmActions)
      .ObjectField("definition", [&](base::JsonWriter& w) {
        w.IntField("schema_version", v.Definition.SchemaVersion)
            .StringField("game", v.Definition.Game)
            .StringField("game_version", v.Definition.GameVersion)
            .ArrayField("actions", v.Definition.Actions, WriteAction);
      })
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const ResolveContent& v) {
  w.BeginObject()
      .StringField("source", v.Source)
      .StringField("packageId", v.PackageID, kOmitEmpty)
      .StringField("releaseId", v.ReleaseID, kOmitEmpty)
      .StringField("digest", v.Digest, kOmitEmpty)
      .Key("pack");
  WriteJson(w, v.Pack);
  w.EndObject();
}

base::Error ReadJson(const nlohmann::json& j, ResolveContent& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "source", v.Source));
  TRY(json::Field(j, "packageId", v.PackageID));
  TRY(json::Field(j, "releaseId", v.ReleaseID));
  TRY(json::Field(j, "digest", v.Digest));
  return json::Field(j, "pack", v.Pack);
}

std::string ContentIdentity(const ResolveContent* content) {
  if (!content) return "";
  base::JsonWriter w;
  WriteJson(w, *content);
  auto bytes = w.Finish();
  if (!bytes) return "invalid-content";
  return base::Sha256Hex(*bytes);
}

std::optional<ResolveContent> CloneContent(const ResolveContent* content) {
  // Every member is a value, so a copy already owns its lists, maps and optionals.
  if (!content) return std::nullopt;
  return ResolveContent(*content);
}

}  // namespace ombrel::gateway
