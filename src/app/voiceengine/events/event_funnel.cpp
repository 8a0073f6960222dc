#include "app/voiceengine/events/event_funnel.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/analytics/service.h"
#include "app/voiceengine/voice_engine_service.h"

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

void VoiceEngineService::emitToUI(const std::string& name, const nlohmann::json& payload) {
  if (platform::ShellContext* shell = ctx.load()) shell->EmitEvent(name, payload);
}

void VoiceEngineService::emitEvent(const std::string& name, const nlohmann::json& payload) {
  // Consumed for analytics and attribution; never forwarded.
  if (is(name, kStarterPromoted)) {
    if (productAnalytics && payload.is_string()) productAnalytics->RecordStarterPromotion(payload.get<std::string>());
    return;
  }
  if (is(name, kFirstVoice)) {
    if (productAnalytics) productAnalytics->RecordFirstVoiceDetected();
    if (acquisition) attributionRecords_.Post([record = acquisition] { record("first_voice_command_attempted"); });
    return;
  }
  if (is(name, kFirstCommand)) {
    if (productAnalytics) productAnalytics->RecordFirstCommandResolved();
    if (acquisition) attributionRecords_.Post([record = acquisition] { record("first_command_resolved"); });
    return;
  }

  if (is(name, kSignInRequired) && anonymousStatistics) {
    runDetached([record = anonymousStatistics] {
      record("natural_command_attempted", {{"result", "failure"}});
      record("natural_command_unavailable_guest", {{"result", "failure"}});
    });
  }
  if (is(name, kEngineState) && engineStateObserver) {
    if (auto state = engineStateText(payload)) engineStateObserver(*state);
  }
  if (is(name, kResolveActivity) && payload.is_boolean()) setPipelineResolveActivity(payload.get<bool>());
  if (eventEmitter) eventEmitter(name, payload);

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
  if (is(name, kWatcherTriggered) && productAnalytics) {
    productAnalytics->Track("watcher_notification_generated",
                            nlohmann::json{{"feature", watcherFeature(payload)}, {"result", "success"}});
  }
}

void VoiceEngineService::recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration) {
  if (!productAnalytics) return;
  if (name == "focus_started") {
    productAnalytics->Track("focus_capture_started", {{"feature", "focus_capture"}});
  } else if (name == "focus_completed") {
    productAnalytics->Track("focus_capture_completed", {{"feature", "focus_capture"},
                                                        {"result", "success"},
                                                        {"latency_bucket", analyticsLatencyBucket(duration)}});
  } else if (name == "vision_started") {
    productAnalytics->Track("vision_help_started", {{"feature", "vision_help"}});
  } else if (name == "vision_completed") {
    productAnalytics->Track("vision_help_completed", {{"feature", "vision_help"},
                                                      {"result", "success"},
                                                      {"latency_bucket", analyticsLatencyBucket(duration)}});
  } else if (name == "vision_failed") {
    productAnalytics->Track("vision_help_failed", {{"feature", "vision_help"},
                                                   {"result", "failure"},
                                                   {"latency_bucket", analyticsLatencyBucket(duration)},
                                                   {"error_category", "analysis_failed"}});
  }
}

void VoiceEngineService::setPipelineResolveActivity(bool active) {
  resolveActivity_.setPipelineResolveActivity(active);
}

}  // namespace ombrel::app
