#include "app/gamelibrary/game_config.h"

#include "app/gamelibrary/game_json.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "engine/json/json_record_read.h"
#include "gamepack/record/pack_fields.h"

namespace ombrel::gamepack {

base::Error ReadJson(const nlohmann::json& j, TerminologyEntry& v) {
  return engine::ReadJsonRecordFolded(j, v);
}

}  // namespace ombrel::gamepack

namespace ombrel::app {

using base::JsonKey;
using base::kOmitIfEmpty;

constexpr auto JsonFieldsOf(const GamePersonality*) {
  return std::tuple{JsonKey("id", &GamePersonality::ID), JsonKey("name", &GamePersonality::Name),
                    JsonKey("description", &GamePersonality::Description),
                    JsonKey("prompt", &GamePersonality::Prompt, kOmitIfEmpty)};
}

constexpr auto JsonFieldsOf(const GameRecognition*) {
  return std::tuple{JsonKey("executablePatterns", &GameRecognition::ExecutablePatterns, kOmitIfEmpty),
                    JsonKey("steamAppId", &GameRecognition::SteamAppID, kOmitIfEmpty),
                    JsonKey("steamInstallDir", &GameRecognition::SteamInstallDir, kOmitIfEmpty),
                    JsonKey("displayNames", &GameRecognition::DisplayNames, kOmitIfEmpty),
                    JsonKey("commonPaths", &GameRecognition::CommonPaths, kOmitIfEmpty)};
}

constexpr auto JsonFieldsOf(const GameConfig*) {
  return std::tuple{
      JsonKey("id", &GameConfig::ID),
      JsonKey("name", &GameConfig::Name),
      JsonKey("targetGame", &GameConfig::TargetGame, kOmitIfEmpty),
      JsonKey("icon", &GameConfig::Icon),
      JsonKey("status", &GameConfig::Status, kOmitIfEmpty),
      JsonKey("disabled", &GameConfig::Disabled, kOmitIfEmpty),
      JsonKey("source", &GameConfig::Source, kOmitIfEmpty),
      JsonKey("hasLocalDraft", &GameConfig::HasLocalDraft, kOmitIfEmpty),
      JsonKey("associatedApps", &GameConfig::AssociatedApps, kOmitIfEmpty),
      JsonKey("installPaths", &GameConfig::InstallPaths, kOmitIfEmpty),
      JsonKey("defaultBindingPath", &GameConfig::DefaultBindingPath, kOmitIfEmpty),
      JsonKey("bindingFileHints", &GameConfig::BindingFileHints, kOmitIfEmpty),
      JsonKey("suggestedWakeWord", &GameConfig::SuggestedWakeWord, kOmitIfEmpty),
      JsonKey("personalities", &GameConfig::Personalities, kOmitIfEmpty),
      JsonKey("defaultConfirmActions", &GameConfig::DefaultConfirmActions, kOmitIfEmpty),
      JsonKey("recognition", &GameConfig::Recognition),
      JsonKey("description", &GameConfig::Description, kOmitIfEmpty),
      JsonKey("playerActivity", &GameConfig::PlayerActivity, kOmitIfEmpty),
      JsonKey("terminology", &GameConfig::Terminology, kOmitIfEmpty)};
}

void WriteJson(base::JsonWriter& w, const GameConfig& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const GamePersonality& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const GameRecognition& v) { base::WriteJsonRecord(w, v); }

base::Error ReadJson(const nlohmann::json& j, GameConfig& v) { return engine::ReadJsonRecordFolded(j, v); }
base::Error ReadJson(const nlohmann::json& j, GamePersonality& v) { return engine::ReadJsonRecordFolded(j, v); }
base::Error ReadJson(const nlohmann::json& j, GameRecognition& v) { return engine::ReadJsonRecordFolded(j, v); }

std::string encodeGameConfig(const GameConfig& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  return w.Finish().value_or(std::string{});
}

base::Result<GameConfig> decodeGameConfig(std::string_view json) {
  nlohmann::json j = base::ParseJson(json);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  GameConfig c;
  TRY(ReadJson(j, c));
  return c;
}

}  // namespace ombrel::app
