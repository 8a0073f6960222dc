// Written by hand: these records go only to and from the UI (no stored bytes depend on them),
// and several keys are "omitted when empty" while one ("activePersonalityId") never is.
#include "app/vision/vision_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "base/text/trim.h"
#include "engine/vision/watcher/watcher_engine.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

// Reads key into out when present and not null; a wrong type is an error.
template <typename T>
base::Error read(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) return base::Error::Format("{} must be a boolean", key);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) return base::Error::Format("{} must be a string", key);
    } else if constexpr (std::is_integral_v<T>) {
      // A float or an unsigned beyond the signed range would not convert safely.
      if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
        return base::Error::Format("{} must be an integer", key);
      }
    } else {
      if (!it->is_number()) return base::Error::Format("{} must be a number", key);
    }
    out = it->get<T>();
  } catch (const json::exception&) {
    return base::Error::Format("{} is out of range", key);
  }
  return {};
}

}  // namespace

json ToJson(const engine::Rect& r) { return {{"x", r.X}, {"y", r.Y}, {"width", r.Width}, {"height", r.Height}}; }

json ToJson(const WatcherDTO& w) {
  json result = {{"kind", w.result.kind}, {"visualNotification", w.result.visualNotification},
                 {"speechMode", w.result.speechMode}};
  if (!w.result.fixedText.empty()) result["fixedText"] = w.result.fixedText;
  if (!w.result.bindingSetId.empty()) result["bindingSetId"] = w.result.bindingSetId;
  if (!w.result.systemCommand.empty()) result["systemCommand"] = w.result.systemCommand;
  json detector = {{"kind", w.detector.kind}};
  if (w.detector.changeThresholdPercent != 0) detector["changeThresholdPercent"] = w.detector.changeThresholdPercent;
  if (!w.detector.intent.empty()) detector["intent"] = w.detector.intent;
  if (w.detector.allowUsefulFollowUps) detector["allowUsefulFollowUps"] = true;
  if (w.detector.requiresComparison) detector["requiresComparison"] = true;
  json j = {{"schemaVersion", w.schemaVersion}, {"id", w.id}, {"name", w.name}, {"profileId", w.profileId},
            {"region", ToJson(w.region)}};
  if (w.windowRelativeRegion) {
    const auto& n = *w.windowRelativeRegion;
    j["windowRelativeRegion"] = {{"x", n.X}, {"y", n.Y}, {"width", n.Width}, {"height", n.Height}};
  }
  if (!w.windowAnchorProcessName.empty()) j["windowAnchorProcessName"] = w.windowAnchorProcessName;
  j["result"] = std::move(result);
  j["detector"] = std::move(detector);
  j["frequency"] = w.frequency;
  if (w.afkTimeoutMinutes != 0) j["afkTimeoutMinutes"] = w.afkTimeoutMinutes;
  j["enabled"] = w.enabled;
  j["activePersonalityId"] = w.activePersonalityId;
  if (!w.error.empty()) j["error"] = w.error;
  if (w.status) j["status"] = vision::WatcherStatusJSON(*w.status);
  return j;
}

json ToJson(const engine::WatcherTestResult& t) {
  return {{"success", t.Success}, {"status", t.Status}, {"sessionId", t.SessionID}, {"result", t.Result},
          {"error", t.Error}};
}

json ToJson(const engine::VisionState& s) {
  return {{"activeWatcherCount", s.ActiveWatcherCount}, {"runningWatcherCount", s.RunningWatcherCount},
          {"totalWatcherCount", s.TotalWatcherCount}, {"isRunning", s.IsRunning}};
}

json ToJson(const CaptureWindowOptionDTO& c) {
  return {{"id", c.id}, {"title", c.title}, {"processName", c.processName}, {"region", ToJson(c.region)}};
}

json ToJson(const WatcherPlanResultDTO& p) {
  return {{"requestId", p.requestId}, {"status", p.status}, {"description", p.description},
          {"draft", ToJson(p.draft)}, {"regionConfidence", p.regionConfidence}};
}

base::Result<engine::Rect> RectFromJson(const json& j) {
  if (!j.is_object()) return base::Failf("rectangle must be an object");
  engine::Rect r;
  TRY(read(j, "x", r.X));
  TRY(read(j, "y", r.Y));
  TRY(read(j, "width", r.Width));
  TRY(read(j, "height", r.Height));
  return r;
}

base::Result<WatcherDTO> WatcherDTOFromJson(const json& j) {
  if (!j.is_object()) return base::Failf("watcher must be an object");
  WatcherDTO w;
  TRY(read(j, "schemaVersion", w.schemaVersion));
  TRY(read(j, "id", w.id));
  TRY(read(j, "name", w.name));
  TRY(read(j, "profileId", w.profileId));
  if (auto it = j.find("region"); it != j.end() && !it->is_null()) w.region = TRY(RectFromJson(*it));
  if (auto it = j.find("windowRelativeRegion"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return base::Failf("windowRelativeRegion must be an object");
    engine::NormalizedRect n;
    TRY(read(*it, "x", n.X));
    TRY(read(*it, "y", n.Y));
    TRY(read(*it, "width", n.Width));
    TRY(read(*it, "height", n.Height));
    w.windowRelativeRegion = n;
  }
  TRY(read(j, "windowAnchorProcessName", w.windowAnchorProcessName));
  if (auto it = j.find("result"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return base::Failf("result must be an object");
    TRY(read(*it, "kind", w.result.kind));
    TRY(read(*it, "visualNotification", w.result.visualNotification));
    TRY(read(*it, "speechMode", w.result.speechMode));
    TRY(read(*it, "fixedText", w.result.fixedText));
    TRY(read(*it, "bindingSetId", w.result.bindingSetId));
    TRY(read(*it, "systemCommand", w.result.systemCommand));
  }
  if (auto it = j.find("detector"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return base::Failf("detector must be an object");
    TRY(read(*it, "kind", w.detector.kind));
    TRY(read(*it, "changeThresholdPercent", w.detector.changeThresholdPercent));
    TRY(read(*it, "intent", w.detector.intent));
    TRY(read(*it, "allowUsefulFollowUps", w.detector.allowUsefulFollowUps));
    TRY(read(*it, "requiresComparison", w.detector.requiresComparison));
  }
  TRY(read(j, "frequency", w.frequency));
  TRY(read(j, "afkTimeoutMinutes", w.afkTimeoutMinutes));
  TRY(read(j, "enabled", w.enabled));
  TRY(read(j, "activePersonalityId", w.activePersonalityId));
  return w;
}

WatcherDTO toWatcherDTO(const engine::WatcherConfig& c) {
  WatcherDTO d;
  d.schemaVersion = c.SchemaVersion;
  d.id = c.ID;
  d.name = c.Name;
  d.profileId = c.ProfileID;
  d.region = c.Region;
  d.windowRelativeRegion = c.WindowRelativeRegion;
  d.windowAnchorProcessName = c.WindowAnchorProcessName;
  d.result = {c.Result.Kind, c.Result.VisualNotification, c.Result.SpeechMode, c.Result.FixedText,
              c.Result.BindingSetID, c.Result.SystemCommand};
  d.detector = {c.Detector.Kind, c.Detector.ChangeThreshold, c.Detector.Intent, c.Detector.AllowUsefulFollowUps,
                c.Detector.RequiresComparison};
  d.frequency = c.Frequency;
  d.afkTimeoutMinutes = c.AFKTimeoutMinutes;
  d.enabled = c.Enabled;
  d.activePersonalityId = c.ActivePersonalityID;
  return d;
}

engine::WatcherConfig watcherConfigOf(const WatcherDTO& d) {
  engine::WatcherConfig c;
  c.SchemaVersion = engine::kWatcherSchemaVersion;
  c.ID = base::TrimmedUnicode(d.id);
  c.Name = base::TrimmedUnicode(d.name);
  c.ProfileID = base::TrimmedUnicode(d.profileId);
  c.Region = d.region;
  c.WindowRelativeRegion = d.windowRelativeRegion;
  c.WindowAnchorProcessName = base::TrimmedUnicode(d.windowAnchorProcessName);
  c.Result = {base::TrimmedUnicode(d.result.kind), d.result.visualNotification, base::TrimmedUnicode(d.result.speechMode),
              base::TrimmedUnicode(d.result.fixedText), base::TrimmedUnicode(d.result.bindingSetId), base::TrimmedUnicode(d.result.systemCommand)};
  c.Detector = {base::TrimmedUnicode(d.detector.kind), d.detector.changeThresholdPercent, base::TrimmedUnicode(d.detector.intent),
                d.detector.allowUsefulFollowUps, d.detector.requiresComparison};
  c.Frequency = d.frequency;
  c.AFKTimeoutMinutes = d.afkTimeoutMinutes == 0 ? 10 : d.afkTimeoutMinutes;
  c.Enabled = d.enabled;
  c.ActivePersonalityID = base::TrimmedUnicode(d.activePersonalityId);
  return c;
}

}  // namespace ombrel::app
