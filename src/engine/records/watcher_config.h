// A screen-watcher definition, stored inside its profile, and the one rule set applied
// wherever a watcher is saved, tested, drafted or started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/errors/error.h"
#include "engine/records/geometry.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

inline constexpr int64_t kWatcherSchemaVersion = 2;
inline constexpr int64_t kWatcherNameMaxChars = 80;
inline constexpr int64_t kWatcherMinFrequencyMs = 5000;

struct WatcherDetectorConfig {
  // "basic_ocr", "basic_area_change" or "advanced".
  std::string Kind{};                   // "kind"
  double ChangeThreshold = 0;         // "changeThresholdPercent", omitted when 0
  std::string Intent{};                 // "intent", omitted when empty
  bool AllowUsefulFollowUps = false;  // "allowUsefulFollowUps", omitted when false
  bool RequiresComparison = false;    // "requiresComparison", omitted when false
  friend bool operator==(const WatcherDetectorConfig&, const WatcherDetectorConfig&) = default;
};

struct WatcherResultConfig {
  // "alert", "system_command" or "switch_binding_set".
  std::string Kind{};                 // "kind"
  bool VisualNotification = false;  // "visualNotification"
  // "none", "fixed", "ai_result" or "detected_text".
  std::string SpeechMode{};           // "speechMode"
  std::string FixedText{};            // "fixedText", omitted when empty
  std::string BindingSetID{};         // "bindingSetId", omitted when empty
  std::string SystemCommand{};        // "systemCommand", omitted when empty
  friend bool operator==(const WatcherResultConfig&, const WatcherResultConfig&) = default;
};

struct WatcherConfig {
  int64_t SchemaVersion = 0;  // "schemaVersion", must be 2
  std::string ID{};             // "id"
  std::string Name{};           // "name", 1 to 80 characters after trimming
  std::string ProfileID{};      // "profileId"
  Rect Region{};                // "region"
  std::optional<NormalizedRect> WindowRelativeRegion{};  // "windowRelativeRegion", null when absent
  std::string WindowAnchorProcessName{};  // "windowAnchorProcessName"
  WatcherResultConfig Result{};           // "result"
  WatcherDetectorConfig Detector{};       // "detector"
  int64_t Frequency = 0;                // "frequency", ms, at least 5000
  int64_t AFKTimeoutMinutes = 0;        // "afkTimeoutMinutes", omitted when 0
  bool Enabled = false;                 // "enabled"
  std::string ActivePersonalityID{};      // "activePersonalityId", omitted when empty
  // Set with Enabled false when the engine disabled the watcher after its repeated errors, so the
  // reason outlives the process; any save of the watcher from the UI leaves it clear.
  bool DisabledAfterErrors = false;       // "disabledAfterErrors", omitted when false
  // Field by field: two definitions that read the same are the same watcher.
  friend bool operator==(const WatcherConfig&, const WatcherConfig&) = default;
};

// Nothing, or the first rule the definition breaks. Changes nothing.
base::Error ValidateWatcherConfig(const WatcherConfig& cfg);

base::Error validateWatcherDetector(const std::string& kind, const std::string& intent,
                                    bool allow_useful_follow_ups, bool requires_comparison,
                                    double change_threshold);
base::Error validateWatcherResult(const std::string& detector_kind, const std::string& result_kind,
                                  bool visual_notification, const std::string& speech_mode,
                                  const std::string& fixed_text, const std::string& binding_set_id,
                                  const std::string& system_command);
base::Error validateAlertSpeech(const std::string& detector_kind, const std::string& result_kind,
                                bool visual_notification, const std::string& speech_mode,
                                const std::string& fixed_text, const std::string& binding_set_id,
                                const std::string& system_command);

void WriteJson(base::JsonWriter& w, const WatcherDetectorConfig& v);
void WriteJson(base::JsonWriter& w, const WatcherResultConfig& v);
void WriteJson(base::JsonWriter& w, const WatcherConfig& v);
base::Error ReadJson(const nlohmann::json& j, WatcherDetectorConfig& out);
base::Error ReadJson(const nlohmann::json& j, WatcherResultConfig& out);
base::Error ReadJson(const nlohmann::json& j, WatcherConfig& out);

}  // namespace ombrel::engine
