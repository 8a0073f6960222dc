// JSON of watcher definitions (stored inside profiles and read back) and of their run state.
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "engine/records/watcher_config.h"
#include "engine/records/watcher_state.h"

namespace ombrel::engine {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;

constexpr auto JsonFieldsOf(const WatcherDetectorConfig*) {
  using V = WatcherDetectorConfig;
  return std::tuple{
      JsonKey("kind", &V::Kind),
      JsonKey("changeThresholdPercent", &V::ChangeThreshold, kOmitIfEmpty),
      JsonKey("intent", &V::Intent, kOmitIfEmpty),
      JsonKey("allowUsefulFollowUps", &V::AllowUsefulFollowUps, kOmitIfEmpty),
      JsonKey("requiresComparison", &V::RequiresComparison, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const WatcherDetectorConfig& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, WatcherDetectorConfig& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const WatcherResultConfig*) {
  using V = WatcherResultConfig;
  return std::tuple{
      JsonKey("kind", &V::Kind),
      JsonKey("visualNotification", &V::VisualNotification),
      JsonKey("speechMode", &V::SpeechMode),
      JsonKey("fixedText", &V::FixedText, kOmitIfEmpty),
      JsonKey("bindingSetId", &V::BindingSetID, kOmitIfEmpty),
      JsonKey("systemCommand", &V::SystemCommand, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const WatcherResultConfig& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, WatcherResultConfig& out) { return ReadJsonRecord(j, out); }

// An absent window-relative region is written as null, not left out.
constexpr auto JsonFieldsOf(const WatcherConfig*) {
  using V = WatcherConfig;
  return std::tuple{
      JsonKey("schemaVersion", &V::SchemaVersion),
      JsonKey("id", &V::ID),
      JsonKey("name", &V::Name),
      JsonKey("profileId", &V::ProfileID),
      JsonKey("region", &V::Region),
      JsonKey("windowRelativeRegion", &V::WindowRelativeRegion),
      JsonKey("windowAnchorProcessName", &V::WindowAnchorProcessName),
      JsonKey("result", &V::Result),
      JsonKey("detector", &V::Detector),
      JsonKey("frequency", &V::Frequency),
      JsonKey("afkTimeoutMinutes", &V::AFKTimeoutMinutes, kOmitIfEmpty),
      JsonKey("enabled", &V::Enabled),
      JsonKey("activePersonalityId", &V::ActivePersonalityID, kOmitIfEmpty),
      JsonKey("disabledAfterErrors", &V::DisabledAfterErrors, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const WatcherConfig& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, WatcherConfig& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const WatcherState*) {
  using V = WatcherState;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("lastRun", &V::LastRun),
      JsonKey("lastResult", &V::LastResult),
      JsonKey("consecutiveErrors", &V::ConsecutiveErrors),
      JsonKey("isActive", &V::IsActive),
      JsonKey("isWaiting", &V::IsWaiting),
  };
}

void WriteJson(JsonWriter& w, const WatcherState& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const VisionState*) {
  using V = VisionState;
  return std::tuple{
      JsonKey("activeWatcherCount", &V::ActiveWatcherCount),
      JsonKey("runningWatcherCount", &V::RunningWatcherCount),
      JsonKey("totalWatcherCount", &V::TotalWatcherCount),
      JsonKey("isRunning", &V::IsRunning),
  };
}

void WriteJson(JsonWriter& w, const VisionState& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const WatcherTestResult*) {
  using V = WatcherTestResult;
  return std::tuple{
      JsonKey("success", &V::Success),
      JsonKey("status", &V::Status),
      JsonKey("sessionId", &V::SessionID),
      JsonKey("result", &V::Result),
      JsonKey("error", &V::Error, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const WatcherTestResult& v) { WriteJsonRecord(w, v); }

}  // namespace ombrel::engine
