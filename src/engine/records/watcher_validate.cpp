#include <array>
#include <cmath>
#include <string_view>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/records/watcher_config.h"

namespace ombrel::engine {
namespace {

constexpr std::array<std::string_view, 8> kWatcherSystemCommands = {
    "stop_listening", "start_listening", "toggle_mute", "cancel_action",
    "open_settings",  "show_app",        "hide_app",    "toggle_ingame",
};

bool IsWatcherSystemCommand(std::string_view cmd) {
  for (std::string_view c : kWatcherSystemCommands) {
    if (c == cmd) return true;
  }
  return false;
}

// Results other than alerts act silently.
base::Error validateNonAlertResult(bool visual_notification, const std::string& speech_mode,
                                   const std::string& fixed_text) {
  if (visual_notification || speech_mode != "none" || !fixed_text.empty()) {
    return base::Error::New("non-alert watcher results cannot use notifications or speech");
  }
  return {};
}

}  // namespace

base::Error ValidateWatcherConfig(const WatcherConfig& cfg) {
  if (cfg.SchemaVersion != kWatcherSchemaVersion) {
    return base::Error::Format("watcher schema version must be {}", kWatcherSchemaVersion);
  }
  std::string_view name = base::TrimUnicodeSpace(cfg.Name);
  if (name.empty()) return base::Error::New("watcher name is required");
  if (base::CodePointCount(name) > static_cast<size_t>(kWatcherNameMaxChars)) {
    return base::Error::Format("watcher name must be at most {} characters", kWatcherNameMaxChars);
  }
  if (cfg.Frequency < kWatcherMinFrequencyMs) {
    return base::Error::Format("watcher interval must be at least {} milliseconds",
                               kWatcherMinFrequencyMs);
  }
  const WatcherDetectorConfig& d = cfg.Detector;
  if (base::Error err = validateWatcherDetector(d.Kind, d.Intent, d.AllowUsefulFollowUps,
                                                d.RequiresComparison, d.ChangeThreshold)) {
    return err;
  }
  const WatcherResultConfig& r = cfg.Result;
  return validateWatcherResult(d.Kind, r.Kind, r.VisualNotification, r.SpeechMode, r.FixedText,
                               r.BindingSetID, r.SystemCommand);
}

// requires_comparison is free under every kind.
base::Error validateWatcherDetector(const std::string& kind, const std::string& intent,
                                    bool allow_useful_follow_ups, bool /*requires_comparison*/,
                                    double change_threshold) {
  const bool no_intent = base::TrimUnicodeSpace(intent).empty();
  // Comparisons are written so that a threshold that is not a number fails them.
  if (kind == "basic_ocr") {
    if (!(change_threshold == 0) || !no_intent || allow_useful_follow_ups) {
      return base::Error::New("basic OCR cannot use area or advanced detector fields");
    }
    return {};
  }
  if (kind == "basic_area_change") {
    if (!std::isfinite(change_threshold) || !(change_threshold > 0) || !(change_threshold <= 100)) {
      return base::Error::New("basic area change threshold must be greater than 0 and at most 100");
    }
    if (!no_intent || allow_useful_follow_ups) {
      return base::Error::New("basic area change cannot use advanced intent fields");
    }
    return {};
  }
  if (kind == "advanced") {
    if (no_intent) return base::Error::New("advanced watcher intent is required");
    if (!(change_threshold == 0)) {
      return base::Error::New("advanced watcher cannot use a basic change threshold");
    }
    return {};
  }
  return base::Error::Format("unsupported watcher detector {}", base::Quote(kind));
}

base::Error validateWatcherResult(const std::string& detector_kind, const std::string& result_kind,
                                  bool visual_notification, const std::string& speech_mode,
                                  const std::string& fixed_text, const std::string& binding_set_id,
                                  const std::string& system_command) {
  if (result_kind == "alert") {
    if (!visual_notification) {
      return base::Error::New("alert watchers require a visual notification");
    }
    if (!binding_set_id.empty() || !system_command.empty()) {
      return base::Error::New("alert watchers cannot include a binding set or system command");
    }
    return validateAlertSpeech(detector_kind, result_kind, visual_notification, speech_mode,
                               fixed_text, binding_set_id, system_command);
  }
  if (result_kind == "system_command") {
    if (!IsWatcherSystemCommand(system_command)) {
      return base::Error::Format("unsupported watcher system command {}",
                                 base::Quote(system_command));
    }
    if (!binding_set_id.empty()) {
      return base::Error::New("system-command watcher result cannot include a binding set");
    }
    return validateNonAlertResult(visual_notification, speech_mode, fixed_text);
  }
  if (result_kind == "switch_binding_set") {
    if (base::TrimUnicodeSpace(binding_set_id).empty()) {
      return base::Error::New("binding-set watcher result requires a binding set");
    }
    if (!system_command.empty()) {
      return base::Error::New("binding-set watcher result cannot include a system command");
    }
    return validateNonAlertResult(visual_notification, speech_mode, fixed_text);
  }
  return base::Error::Format("unsupported watcher result {}", base::Quote(result_kind));
}

base::Error validateAlertSpeech(const std::string& detector_kind, const std::string& /*result_kind*/,
                                bool /*visual_notification*/, const std::string& speech_mode,
                                const std::string& fixed_text,
                                const std::string& /*binding_set_id*/,
                                const std::string& /*system_command*/) {
  if (speech_mode == "none") {
    if (!fixed_text.empty()) return base::Error::New("speech mode none cannot include fixed text");
    return {};
  }
  if (speech_mode == "fixed") {
    if (base::TrimUnicodeSpace(fixed_text).empty()) return base::Error::New("fixed speech requires text");
    return {};
  }
  if (speech_mode == "ai_result") {
    if (detector_kind != "advanced") {
      return base::Error::New("AI-result speech requires an advanced watcher");
    }
    if (!fixed_text.empty()) return base::Error::New("AI-result speech cannot include fixed text");
    return {};
  }
  if (speech_mode == "detected_text") {
    if (detector_kind != "basic_ocr") {
      return base::Error::New("detected-text speech requires basic OCR");
    }
    if (!fixed_text.empty()) {
      return base::Error::New("detected-text speech cannot include fixed text");
    }
    return {};
  }
  return base::Error::Format("unsupported watcher speech mode {}", base::Quote(speech_mode));
}

}  // namespace ombrel::engine
