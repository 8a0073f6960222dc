#include "app/settings/settings_json.h"

#include <nlohmann/json.hpp>

#include "engine/json_read.h"

namespace ombrel::app {
namespace {

using base::JsonWriter;
using base::kOmitEmpty;
using engine::JsonObjectReader;
using nlohmann::json;

void WriteStrings(JsonWriter& w, std::string_view key, const std::vector<std::string>& v) {
  // Lists are written as arrays, never null: an empty list stays "[]".
  w.StringArrayField(key, v);
}

}  // namespace

void WriteJson(JsonWriter& w, const BlockedKeybindSetting& v) {
  w.BeginObject().StringField("id", v.ID);
  WriteStrings(w, "keys", v.Keys);
  w.StringField("label", v.Label).StringField("source", v.Source).BoolField("enabled", v.Enabled);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const VoiceOverrideSettings& v) {
  w.BeginObject().ObjectField("piper", [&](JsonWriter& p) {
    p.BoolField("enabled", v.Piper.Enabled)
        .Float64Field("lengthScale", v.Piper.LengthScale)
        .Float64Field("noiseScale", v.Piper.NoiseScale)
        .Float64Field("noiseW", v.Piper.NoiseW)
        .Float64Field("sentenceSilence", v.Piper.SentenceSilence);
  });
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Settings& s) {
  w.BeginObject().IntField("version", s.Version);
  w.ObjectField("audio", [&](JsonWriter& a) {
    a.StringField("micDeviceId", s.Audio.MicDeviceID)
        .IntField("sampleRate", s.Audio.SampleRate)
        .IntField("inputGain", s.Audio.InputGain)
        .IntField("vadSensitivity", s.Audio.VadSensitivity)
        .StringField("outputDeviceId", s.Audio.OutputDeviceID)
        .IntField("outputVolume", s.Audio.OutputVolume);
  });
  w.ObjectField("voice", [&](JsonWriter& v) {
    v.StringField("voiceId", s.Voice.VoiceID)
        .StringField("responseLanguage", s.Voice.ResponseLanguage, kOmitEmpty)
        .ObjectField("voiceOverrides", [&](JsonWriter& o) {
          for (const auto& [id, override] : s.Voice.VoiceOverrides) {
            o.Key(id);
            WriteJson(o, override);
          }
        })
        .StringField("systemWakeWord", s.Voice.SystemWakeWord)
        .IntField("wakeWordSensitivity", s.Voice.WakeWordSensitivity);
  });
  w.ObjectField("engine", [&](JsonWriter& e) {
    e.StringField("language", s.Engine.Language)
        .StringField("sttModel", s.Engine.STTModel)
        .BoolField("gpuAcceleration", s.Engine.GPUAcceleration)
        .BoolField("quickReact", s.Engine.QuickReact)
        .StringField("gatewayUrl", s.Engine.GatewayURL)
        .BoolField("autoSwitchEnabled", s.Engine.AutoSwitchEnabled)
        .StringField("noMatchBehavior", s.Engine.NoMatchBehavior)
        .BoolField("performanceMode", s.Engine.PerformanceMode)
        .IntField("waitTimeMs", s.Engine.WaitTimeMs)
        .StringField("streaming_responses", s.Engine.StreamingResponses);
  });
  w.ObjectField("input", [&](JsonWriter& i) { i.StringField("pttKey", s.Input.PTTKey); });
  w.ObjectField("safety", [&](JsonWriter& f) {
    WriteStrings(f, "alwaysConfirmActions", s.Safety.AlwaysConfirmActions);
    f.BoolField("allowUnverifiedActions", s.Safety.AllowUnverifiedActions);
    f.ArrayField("blockedKeybinds", s.Safety.BlockedKeybinds,
                 [](JsonWriter& b, const BlockedKeybindSetting& k) { WriteJson(b, k); });
  });
  w.ObjectField("notifications", [&](JsonWriter& n) {
    n.BoolField("watcherAlerts", s.Notifications.WatcherAlerts)
        .BoolField("commandConfirmation", s.Notifications.CommandConfirmation)
        .BoolField("errorFeedback", s.Notifications.ErrorFeedback)
        .BoolField("windowsNotifications", s.Notifications.WindowsNotifications)
        .BoolField("suppressInGame", s.Notifications.SuppressInGame);
  });
  w.ObjectField("display", [&](JsonWriter& d) {
    d.StringField("theme", s.Display.Theme)
        .StringField("font", s.Display.Font)
        .BoolField("compactMode", s.Display.CompactMode);
  });
  w.ObjectField("workingOverlay", [&](JsonWriter& o) {
    o.BoolField("enabled", s.WorkingOverlay.Enabled)
        .StringField("position", s.WorkingOverlay.Position)
        .IntField("opacity", s.WorkingOverlay.Opacity);
  });
  w.ObjectField("assets", [&](JsonWriter& a) {
    a.BoolField("autoDownloadVoices", s.Assets.AutoDownloadVoices)
        .BoolField("autoDownloadProcessors", s.Assets.AutoDownloadProcessors);
  });
  w.ObjectField("analytics", [&](JsonWriter& a) {
    a.BoolField("productAnalytics", s.Analytics.ProductAnalytics)
        .UintField("productAnalyticsEpoch", s.Analytics.ProductAnalyticsEpoch)
        .StringField("anonymousStatistics", s.Analytics.AnonymousStatistics)
        .UintField("anonymousStatisticsEpoch", s.Analytics.AnonymousStatisticsEpoch);
  });
  w.ObjectField("activation", [&](JsonWriter& a) {
    const ActivationSettings& v = s.Activation;
    a.IntField("version", v.Version)
        .StringField("stage", v.Stage)
        .BoolField("established", v.Established, kOmitEmpty)
        .StringField("selectedGameId", v.SelectedGameID, kOmitEmpty)
        .StringArrayField("profileIds", v.ProfileIDs, kOmitEmpty)
        .BoolField("demoCompleted", v.DemoCompleted, kOmitEmpty)
        .StringField("accountChoice", v.AccountChoice, kOmitEmpty)
        .BoolField("readyTestAttempted", v.ReadyTestAttempted, kOmitEmpty)
        .StringField("readyTestCommandId", v.ReadyTestCommandID, kOmitEmpty)
        .IntField("tourCompletedVersion", v.TourCompletedVersion, kOmitEmpty)
        .IntField("tourSkippedVersion", v.TourSkippedVersion, kOmitEmpty);
  });
  w.ObjectField("gameDiscovery", [&](JsonWriter& g) {
    WriteStrings(g, "scanRoots", s.GameDiscovery.ScanRoots);
  });
  w.BoolField("offlineMode", s.OfflineMode)
      .BoolField("debugMode", s.DebugMode)
      .StringField("setupState", s.SetupState)
      .BoolField("setupComplete", s.SetupComplete, kOmitEmpty);
  w.EndObject();
}

base::Error ReadJson(const json& j, BlockedKeybindSetting& out) {
  auto r = TRY(JsonObjectReader::OpenFolded(j));
  TRY(r.String("id", out.ID));
  TRY(r.StringList("keys", out.Keys));
  TRY(r.String("label", out.Label));
  TRY(r.String("source", out.Source));
  return r.Bool("enabled", out.Enabled);
}

base::Error ReadJson(const json& j, PiperVoiceOverrideSettings& out) {
  auto r = TRY(JsonObjectReader::OpenFolded(j));
  TRY(r.Bool("enabled", out.Enabled));
  TRY(r.Float64("lengthScale", out.LengthScale));
  TRY(r.Float64("noiseScale", out.NoiseScale));
  TRY(r.Float64("noiseW", out.NoiseW));
  return r.Float64("sentenceSilence", out.SentenceSilence);
}

base::Error ReadJson(const json& j, VoiceOverrideSettings& out) {
  auto r = TRY(JsonObjectReader::OpenFolded(j));
  return r.Object("piper", out.Piper);
}

namespace {

// The override map: an object of voice IDs (null leaves the map as it was).
base::Error ReadOverrides(const json& voice, std::map<std::string, VoiceOverrideSettings>& out) {
  const json* it = engine::FindMemberFolded(voice, "voiceOverrides");
  if (!it || it->is_null()) return {};
  if (!it->is_object()) return engine::JsonTypeError("an object", *it);
  std::map<std::string, VoiceOverrideSettings> overrides;
  for (const auto& [id, value] : it->items()) {
    VoiceOverrideSettings o;
    if (base::Error err = ReadJson(value, o)) return base::Wrapf(err, "voiceOverrides.{}", id);
    overrides[id] = o;
  }
  out = std::move(overrides);
  return {};
}

// A sub-record read over what it holds; absent or null leaves it as it was.
template <typename Fill>
base::Error Section(const json& j, const char* key, Fill fill) {
  const json* it = engine::FindMemberFolded(j, key);
  if (!it || it->is_null()) return {};
  auto section = JsonObjectReader::OpenFolded(*it);
  if (!section) return base::Wrap(section.error(), key);
  return base::Wrap(fill(*section, *it), key);
}

}  // namespace

base::Error ReadJson(const json& j, Settings& s) {
  auto r = TRY(JsonObjectReader::OpenFolded(j));
  // Every member is read even after a failure, as the file's first reader did, so that what is
  // sound in a damaged file (the statistics choices above all) is known; the first error counts.
  base::Error first;
  auto keep = [&](base::Error err) {
    if (err && !first) first = std::move(err);
  };
  keep(r.Int("version", s.Version));
  keep(Section(j, "audio", [&](const JsonObjectReader& a, const json&) -> base::Error {
    TRY(a.String("micDeviceId", s.Audio.MicDeviceID));
    TRY(a.Int("sampleRate", s.Audio.SampleRate));
    TRY(a.Int("inputGain", s.Audio.InputGain));
    TRY(a.Int("vadSensitivity", s.Audio.VadSensitivity));
    TRY(a.String("outputDeviceId", s.Audio.OutputDeviceID));
    return a.Int("outputVolume", s.Audio.OutputVolume);
  }));
  keep(Section(j, "voice", [&](const JsonObjectReader& v, const json& raw) -> base::Error {
    TRY(v.String("voiceId", s.Voice.VoiceID));
    TRY(v.String("responseLanguage", s.Voice.ResponseLanguage));
    TRY(ReadOverrides(raw, s.Voice.VoiceOverrides));
    TRY(v.String("systemWakeWord", s.Voice.SystemWakeWord));
    return v.Int("wakeWordSensitivity", s.Voice.WakeWordSensitivity);
  }));
  keep(Section(j, "engine", [&](const JsonObjectReader& e, const json&) -> base::Error {
    TRY(e.String("language", s.Engine.Language));
    TRY(e.String("sttModel", s.Engine.STTModel));
    TRY(e.Bool("gpuAcceleration", s.Engine.GPUAcceleration));
    TRY(e.Bool("quickReact", s.Engine.QuickReact));
    TRY(e.String("gatewayUrl", s.Engine.GatewayURL));
    TRY(e.Bool("autoSwitchEnabled", s.Engine.AutoSwitchEnabled));
    TRY(e.String("noMatchBehavior", s.Engine.NoMatchBehavior));
    TRY(e.Bool("performanceMode", s.Engine.PerformanceMode));
    TRY(e.Int("waitTimeMs", s.Engine.WaitTimeMs));
    return e.String("streaming_responses", s.Engine.StreamingResponses);
  }));
  keep(Section(j, "input", [&](const JsonObjectReader& i, const json&) {
    return i.String("pttKey", s.Input.PTTKey);
  }));
  keep(Section(j, "safety", [&](const JsonObjectReader& f, const json&) -> base::Error {
    TRY(f.StringList("alwaysConfirmActions", s.Safety.AlwaysConfirmActions));
    TRY(f.Bool("allowUnverifiedActions", s.Safety.AllowUnverifiedActions));
    return f.List("blockedKeybinds", s.Safety.BlockedKeybinds);
  }));
  keep(Section(j, "notifications", [&](const JsonObjectReader& n, const json&) -> base::Error {
    TRY(n.Bool("watcherAlerts", s.Notifications.WatcherAlerts));
    TRY(n.Bool("commandConfirmation", s.Notifications.CommandConfirmation));
    TRY(n.Bool("errorFeedback", s.Notifications.ErrorFeedback));
    TRY(n.Bool("windowsNotifications", s.Notifications.WindowsNotifications));
    return n.Bool("suppressInGame", s.Notifications.SuppressInGame);
  }));
  keep(Section(j, "display", [&](const JsonObjectReader& d, const json&) -> base::Error {
    TRY(d.String("theme", s.Display.Theme));
    TRY(d.String("font", s.Display.Font));
    return d.Bool("compactMode", s.Display.CompactMode);
  }));
  keep(Section(j, "workingOverlay", [&](const JsonObjectReader& o, const json&) -> base::Error {
    TRY(o.Bool("enabled", s.WorkingOverlay.Enabled));
    TRY(o.String("position", s.WorkingOverlay.Position));
    return o.Int("opacity", s.WorkingOverlay.Opacity);
  }));
  keep(Section(j, "assets", [&](const JsonObjectReader& a, const json&) -> base::Error {
    TRY(a.Bool("autoDownloadVoices", s.Assets.AutoDownloadVoices));
    return a.Bool("autoDownloadProcessors", s.Assets.AutoDownloadProcessors);
  }));
  keep(Section(j, "analytics", [&](const JsonObjectReader& a, const json&) -> base::Error {
    TRY(a.Bool("productAnalytics", s.Analytics.ProductAnalytics));
    TRY(a.Uint("productAnalyticsEpoch", s.Analytics.ProductAnalyticsEpoch));
    TRY(a.String("anonymousStatistics", s.Analytics.AnonymousStatistics));
    return a.Uint("anonymousStatisticsEpoch", s.Analytics.AnonymousStatisticsEpoch);
  }));
  keep(Section(j, "activation", [&](const JsonObjectReader& a, const json&) -> base::Error {
    ActivationSettings& v = s.Activation;
    TRY(a.Int("version", v.Version));
    TRY(a.String("stage", v.Stage));
    TRY(a.Bool("established", v.Established));
    TRY(a.String("selectedGameId", v.SelectedGameID));
    TRY(a.StringList("profileIds", v.ProfileIDs));
    TRY(a.Bool("demoCompleted", v.DemoCompleted));
    TRY(a.String("accountChoice", v.AccountChoice));
    TRY(a.Bool("readyTestAttempted", v.ReadyTestAttempted));
    TRY(a.String("readyTestCommandId", v.ReadyTestCommandID));
    TRY(a.Int("tourCompletedVersion", v.TourCompletedVersion));
    return a.Int("tourSkippedVersion", v.TourSkippedVersion);
  }));
  keep(Section(j, "gameDiscovery", [&](const JsonObjectReader& g, const json&) {
    return g.StringList("scanRoots", s.GameDiscovery.ScanRoots);
  }));
  keep(r.Bool("offlineMode", s.OfflineMode));
  keep(r.Bool("debugMode", s.DebugMode));
  keep(r.String("setupState", s.SetupState));
  keep(r.Bool("setupComplete", s.SetupComplete));
  return first;
}

base::Result<std::string> EncodeSettings(const Settings& s) {
  JsonWriter w;
  WriteJson(w, s);
  return w.Finish();
}

}  // namespace ombrel::app
