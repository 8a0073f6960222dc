// JSON of watcher definitions (stored inside profiles and read back) and of their run state.
#include "base/json_encoder.h"
#include "engine/json_read.h"
#include "engine/watcher_config.h"
#include "engine/watcher_state.h"

namespace ombrel::engine {

using base::JsonWriter;
using base::kOmitEmpty;

void WriteJson(JsonWriter& w, const WatcherDetectorConfig& v) {
  w.BeginObject()
      .StringField("kind", v.Kind)
      .Float64Field("changeThresholdPercent", v.ChangeThreshold, kOmitEmpty)
      .StringField("intent", v.Intent, kOmitEmpty)
      .BoolField("allowUsefulFollowUps", v.AllowUsefulFollowUps, kOmitEmpty)
      .BoolField("requiresComparison", v.RequiresComparison, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, WatcherDetectorConfig& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  WatcherDetectorConfig v;
  TRY(r.String("kind", v.Kind));
  TRY(r.Float64("changeThresholdPercent", v.ChangeThreshold));
  TRY(r.String("intent", v.Intent));
  TRY(r.Bool("allowUsefulFollowUps", v.AllowUsefulFollowUps));
  TRY(r.Bool("requiresComparison", v.RequiresComparison));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const WatcherResultConfig& v) {
  w.BeginObject()
      .StringField("kind", v.Kind)
      .BoolField("visualNotification", v.VisualNotification)
      .StringField("speechMode", v.SpeechMode)
      .StringField("fixedText", v.FixedText, kOmitEmpty)
      .StringField("bindingSetId", v.BindingSetID, kOmitEmpty)
      .StringField("systemCommand", v.SystemCommand, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, WatcherResultConfig& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  WatcherResultConfig v;
  TRY(r.String("kind", v.Kind));
  TRY(r.Bool("visualNotification", v.VisualNotification));
  TRY(r.String("speechMode", v.SpeechMode));
  TRY(r.String("fixedText", v.FixedText));
  TRY(r.String("bindingSetId", v.BindingSetID));
  TRY(r.String("systemCommand", v.SystemCommand));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const WatcherConfig& v) {
  w.BeginObject()
      .IntField("schemaVersion", v.SchemaVersion)
      .StringField("id", v.ID)
      .StringField("name", v.Name)
      .StringField("profileId", v.ProfileID);
  w.Key("region");
  WriteJson(w, v.Region);
  // Written as null when there is none, not left out.
  w.Key("windowRelativeRegion");
  if (v.WindowRelativeRegion) {
    WriteJson(w, *v.WindowRelativeRegion);
  } else {
    w.Null();
  }
  w.StringField("windowAnchorProcessName", v.WindowAnchorProcessName);
  w.Key("result");
  WriteJson(w, v.Result);
  w.Key("detector");
  WriteJson(w, v.Detector);
  w.IntField("frequency", v.Frequency)
      .IntField("afkTimeoutMinutes", v.AFKTimeoutMinutes, kOmitEmpty)
      .BoolField("enabled", v.Enabled)
      .StringField("activePersonalityId", v.ActivePersonalityID, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, WatcherConfig& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  WatcherConfig v;
  TRY(r.Int("schemaVersion", v.SchemaVersion));
  TRY(r.String("id", v.ID));
  TRY(r.String("name", v.Name));
  TRY(r.String("profileId", v.ProfileID));
  TRY(r.Object("region", v.Region));
  TRY(r.Optional("windowRelativeRegion", v.WindowRelativeRegion));
  TRY(r.String("windowAnchorProcessName", v.WindowAnchorProcessName));
  TRY(r.Object("result", v.Result));
  TRY(r.Object("detector", v.Detector));
  TRY(r.Int("frequency", v.Frequency));
  TRY(r.Int("afkTimeoutMinutes", v.AFKTimeoutMinutes));
  TRY(r.Bool("enabled", v.Enabled));
  TRY(r.String("activePersonalityId", v.ActivePersonalityID));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const WatcherState& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .TimeField("lastRun", v.LastRun)
      .StringField("lastResult", v.LastResult)
      .IntField("consecutiveErrors", v.ConsecutiveErrors)
      .BoolField("isActive", v.IsActive)
      .BoolField("isWaiting", v.IsWaiting)
      .EndObject();
}

void WriteJson(JsonWriter& w, const VisionState& v) {
  w.BeginObject()
      .IntField("activeWatcherCount", v.ActiveWatcherCount)
      .IntField("runningWatcherCount", v.RunningWatcherCount)
      .IntField("totalWatcherCount", v.TotalWatcherCount)
      .BoolField("isRunning", v.IsRunning)
      .EndObject();
}

void WriteJson(JsonWriter& w, const WatcherTestResult& v) {
  w.BeginObject()
      .BoolField("success", v.Success)
      .StringField("status", v.Status)
      .StringField("sessionId", v.SessionID)
      .StringField("result", v.Result)
      .StringField("error", v.Error, kOmitEmpty)
      .EndObject();
}

}  // namespace ombrel::engine
