#include "app/voiceengine/events/event_funnel.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/analytics/service.h"
#include "app/voiceengine/events/service_events.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

// Level and waveform events pass many times a second: the special names are told apart by
// length first, then by their bytes.
bool is(const std::string& name, std::string_view want) {
  return name.size() == want.size() && name.compare(want) == 0;
}

constexpr std::string_view kStarterPromoted = "ombrel:starter-promoted";
constexpr std::string_view kFirstVoice = "ombrel:first-voice-detected";
constexpr std::string_view kFirstCommand = "ombrel:first-command-resolved";
constexpr std::string_view kSignInRequired = "ombrel:natural-command-sign-in-required";
constexpr std::string_view kEngineState = "ombrel:engine-state";
constexpr std::string_view kResolveActivity = "ombrel:resolve-activity";
constexpr std::string_view kWatcherTriggered = "ombrel:watcher-triggered";
constexpr std::string_view kVisionPrefix = "vision:";

// The state text of an engine-state payload, or none for any other payload.
std::optional<std::string> engineStateText(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("state");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  if (!engine::ParseEngineState(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string watcherFeature(const nlohmann::json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("detectorKind");
    if (it != payload.end() && it->is_string()) {
      const std::string kind = it->get<std::string>();
      if (kind == "advanced" || kind == "basic_ocr" || kind == "basic_area_change") return "watcher_" + kind;
    }
  }
  return "watcher_unknown";
}

std::shared_ptr<const nlohmann::json> debugMetadataOf(const nlohmann::json& payload) {
  if (payload.is_null()) return nullptr;
  if (payload.is_object()) return std::make_shared<const nlohmann::json>(payload);
  return std::make_shared<const nlohmann::json>(nlohmann::json{{"value", payload}});
}

void ServiceEvents::emitToUI(const std::string& name, const nlohmann::json& payload) {
  shared_.shell.Emit(name, payload);
}

void ServiceEvents::emitEvent(const std::string& name, const nlohmann::json& payload) {
  // Consumed for analytics and attribution; never forwarded.
  if (is(name, kStarterPromoted)) {
    if (shared_.productAnalytics && payload.is_string())
      shared_.productAnalytics->RecordStarterPromotion(payload.get<std::string>());
    return;
  }
  if (is(name, kFirstVoice)) {
    if (shared_.productAnalytics) shared_.productAnalytics->RecordFirstVoiceDetected();
    if (shared_.acquisition)
      attributionRecords_.Post([record = shared_.acquisition] { record("first_voice_command_attempted"); });
    return;
  }
  if (is(name, kFirstCommand)) {
    if (shared_.productAnalytics) shared_.productAnalytics->RecordFirstCommandResolved();
    if (shared_.acquisition)
      attributionRecords_.Post([record = shared_.acquisition] { record("first_command_resolved"); });
    return;
  }

  if (is(name, kSignInRequired) && shared_.anonymousStatistics) {
    shared_.runDetached([record = shared_.anonymousStatistics] {
      record("natural_command_attempted", {{"result", "failure"}});
      record("natural_command_unavailable_guest", {{"result", "failure"}});
    });
  }
  if (is(name, kEngineState) && shared_.engineStateObserver) {
    if (auto state = engineStateText(payload)) shared_.engineStateObserver(*state);
  }
  if (is(name, kResolveActivity) && payload.is_boolean()) setPipelineResolveActivity(payload.get<bool>());
  if (shared_.eventEmitter) shared_.eventEmitter(name, payload);

  emitToUI(name, payload);

  if (name.starts_with(kVisionPrefix)) {
    if (std::shared_ptr<DebugTelemetryService> t = publishedTelemetry.load()) {
      DebugEvent e;
      e.EventType = name;
      e.Label = name;
      e.Timestamp = std::chrono::system_clock::now();
      e.Source = "vision";
      e.Metadata = debugMetadataOf(payload);
      t->Emit(std::move(e));
    }
  }
  if (is(name, kWatcherTriggered) && shared_.productAnalytics) {
    shared_.productAnalytics->Track("watcher_notification_generated",
                                    nlohmann::json{{"feature", watcherFeature(payload)}, {"result", "success"}});
  }
}

void ServiceEvents::recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration) {
  if (!shared_.productAnalytics) return;
  if (name == "focus_started") {
    shared_.productAnalytics->Track("focus_capture_started", {{"feature", "focus_capture"}});
  } else if (name == "focus_completed") {
    shared_.productAnalytics->Track(
        "focus_capture_completed",
        {{"feature", "focus_capture"}, {"result", "success"}, {"latency_bucket", analyticsLatencyBucket(duration)}});
  } else if (name == "vision_started") {
    shared_.productAnalytics->Track("vision_help_started", {{"feature", "vision_help"}});
  } else if (name == "vision_completed") {
    shared_.productAnalytics->Track(
        "vision_help_completed",
        {{"feature", "vision_help"}, {"result", "success"}, {"latency_bucket", analyticsLatencyBucket(duration)}});
  } else if (name == "vision_failed") {
    shared_.productAnalytics->Track("vision_help_failed", {{"feature", "vision_help"},
                                                           {"result", "failure"},
                                                           {"latency_bucket", analyticsLatencyBucket(duration)},
                                                           {"error_category", "analysis_failed"}});
  }
}

void ServiceEvents::setPipelineResolveActivity(bool active) { resolveActivity_.setPipelineResolveActivity(active); }

}  // namespace ombrel::app
