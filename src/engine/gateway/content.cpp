#include "engine/gateway/content.h"

#include "base/json_encoder.h"
#include "base/json_record.h"
#include "base/sha256.h"
#include "engine/gateway/json_fields.h"

namespace ombrel::gateway {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;

constexpr auto JsonFieldsOf(const PackTerm*) {
  using V = PackTerm;
  return std::tuple{
      JsonKey("term", &V::Term),
      JsonKey("meaning", &V::Meaning),
  };
}

void WriteJson(JsonWriter& w, const PackTerm& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, PackTerm& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const PackDefaultKey*) {
  using V = PackDefaultKey;
  return std::tuple{
      JsonKey("key", &V::Key),
      JsonKey("modifiers", &V::Modifiers, kOmitIfEmpty),
      JsonKey("type", &V::Type, kOmitIfEmpty),
      JsonKey("button", &V::Button, kOmitIfEmpty),
      JsonKey("device_id", &V::DeviceID, kOmitIfEmpty),
      JsonKey("axis", &V::Axis, kOmitIfEmpty),
      JsonKey("activation_mode", &V::ActivationMode, kOmitIfEmpty),
      JsonKey("hold_duration", &V::HoldDuration, kOmitIfEmpty),
      JsonKey("double_tap", &V::DoubleTap, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const PackDefaultKey& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, PackDefaultKey& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const PackAction*) {
  using V = PackAction;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("type", &V::Type),
      JsonKey("actions", &V::Actions, kOmitIfEmpty),
      JsonKey("inter_action_delay_ms", &V::InterActionDelayMs, kOmitIfEmpty),
      JsonKey("translations", &V::Translations, kOmitIfEmpty),
      JsonKey("description", &V::Description, kOmitIfEmpty),
      JsonKey("category", &V::Category, kOmitIfEmpty),
      JsonKey("successiveCalls", &V::SuccessiveCalls, kOmitIfEmpty),
      JsonKey("default_key", &V::DefaultKey, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const PackAction& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, PackAction& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const PackDefinition*) {
  using V = PackDefinition;
  return std::tuple{
      JsonKey("schema_version", &V::SchemaVersion),
      JsonKey("game", &V::Game),
      JsonKey("game_version", &V::GameVersion),
      JsonKey("actions", &V::Actions),
  };
}

void WriteJson(JsonWriter& w, const PackDefinition& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, PackDefinition& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const Pack*) {
  using V = Pack;
  return std::tuple{
      JsonKey("schemaVersion", &V::SchemaVersion),
      JsonKey("name", &V::Name),
      JsonKey("targetGame", &V::TargetGame),
      JsonKey("gameVersion", &V::GameVersion),
      JsonKey("description", &V::Description),
      JsonKey("playerActivity", &V::PlayerActivity),
      JsonKey("terminology", &V::Terminology),
      JsonKey("suggestedWakeWord", &V::SuggestedWakeWord),
      JsonKey("defaultConfirmActions", &V::DefaultConfirmActions),
      JsonKey("definition", &V::Definition),
  };
}

void WriteJson(JsonWriter& w, const Pack& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, Pack& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const ResolveContent*) {
  using V = ResolveContent;
  return std::tuple{
      JsonKey("source", &V::Source),
      JsonKey("packageId", &V::PackageID, kOmitIfEmpty),
      JsonKey("releaseId", &V::ReleaseID, kOmitIfEmpty),
      JsonKey("digest", &V::Digest, kOmitIfEmpty),
      JsonKey("pack", &V::Pack),
  };
}

void WriteJson(JsonWriter& w, const ResolveContent& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, ResolveContent& v) { return json::ReadJsonObjectFields(j, v); }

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
