#include "app/settings/settings_json.h"

#include <nlohmann/json.hpp>

#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;
using nlohmann::json;

// The tables are found by argument-dependent lookup, so they stand in this namespace; static
// keeps them to this file. Lists are written as arrays, never null: an empty list stays "[]".

static constexpr auto JsonFieldsOf(const AudioSettings*) {
  using V = AudioSettings;
  return std::tuple{JsonKey("micDeviceId", &V::MicDeviceID),       JsonKey("sampleRate", &V::SampleRate),
                    JsonKey("inputGain", &V::InputGain),           JsonKey("vadSensitivity", &V::VadSensitivity),
                    JsonKey("outputDeviceId", &V::OutputDeviceID), JsonKey("outputVolume", &V::OutputVolume)};
}

static constexpr auto JsonFieldsOf(const PiperVoiceOverrideSettings*) {
  using V = PiperVoiceOverrideSettings;
  return std::tuple{JsonKey("enabled", &V::Enabled), JsonKey("lengthScale", &V::LengthScale),
                    JsonKey("noiseScale", &V::NoiseScale), JsonKey("noiseW", &V::NoiseW),
                    JsonKey("sentenceSilence", &V::SentenceSilence)};
}

static constexpr auto JsonFieldsOf(const VoiceOverrideSettings*) {
  return std::tuple{JsonKey("piper", &VoiceOverrideSettings::Piper)};
}

static constexpr auto JsonFieldsOf(const VoiceSettings*) {
  using V = VoiceSettings;
  return std::tuple{JsonKey("voiceId", &V::VoiceID), JsonKey("responseLanguage", &V::ResponseLanguage, kOmitIfEmpty),
                    JsonKey("voiceOverrides", &V::VoiceOverrides), JsonKey("systemWakeWord", &V::SystemWakeWord),
                    JsonKey("wakeWordSensitivity", &V::WakeWordSensitivity)};
}

static constexpr auto JsonFieldsOf(const EngineSettings*) {
  using V = EngineSettings;
  return std::tuple{JsonKey("language", &V::Language),
                    JsonKey("sttModel", &V::STTModel),
                    JsonKey("gpuAcceleration", &V::GPUAcceleration),
                    JsonKey("quickReact", &V::QuickReact),
                    JsonKey("gatewayUrl", &V::GatewayURL),
                    JsonKey("autoSwitchEnabled", &V::AutoSwitchEnabled),
                    JsonKey("noMatchBehavior", &V::NoMatchBehavior),
                    JsonKey("performanceMode", &V::PerformanceMode),
                    JsonKey("waitTimeMs", &V::WaitTimeMs),
                    JsonKey("streaming_responses", &V::StreamingResponses)};
}

static constexpr auto JsonFieldsOf(const InputSettings*) {
  return std::tuple{JsonKey("pttKey", &InputSettings::PTTKey)};
}

static constexpr auto JsonFieldsOf(const BlockedKeybindSetting*) {
  using V = BlockedKeybindSetting;
  return std::tuple{JsonKey("id", &V::ID), JsonKey("keys", &V::Keys), JsonKey("label", &V::Label),
                    JsonKey("source", &V::Source), JsonKey("enabled", &V::Enabled)};
}

static constexpr auto JsonFieldsOf(const SafetySettings*) {
  using V = SafetySettings;
  return std::tuple{JsonKey("alwaysConfirmActions", &V::AlwaysConfirmActions),
                    JsonKey("allowUnverifiedActions", &V::AllowUnverifiedActions),
                    JsonKey("blockedKeybinds", &V::BlockedKeybinds)};
}

static constexpr auto JsonFieldsOf(const NotificationSettings*) {
  using V = NotificationSettings;
  return std::tuple{JsonKey("watcherAlerts", &V::WatcherAlerts),
                    JsonKey("commandConfirmation", &V::CommandConfirmation),
                    JsonKey("errorFeedback", &V::ErrorFeedback),
                    JsonKey("windowsNotifications", &V::WindowsNotifications),
                    JsonKey("suppressInGame", &V::SuppressInGame)};
}

static constexpr auto JsonFieldsOf(const DisplaySettings*) {
  using V = DisplaySettings;
  return std::tuple{JsonKey("theme", &V::Theme), JsonKey("font", &V::Font), JsonKey("compactMode", &V::CompactMode)};
}

static constexpr auto JsonFieldsOf(const WorkingOverlaySettings*) {
  using V = WorkingOverlaySettings;
  return std::tuple{JsonKey("enabled", &V::Enabled), JsonKey("position", &V::Position),
                    JsonKey("opacity", &V::Opacity)};
}

static constexpr auto JsonFieldsOf(const AssetDownloadSettings*) {
  using V = AssetDownloadSettings;
  return std::tuple{JsonKey("autoDownloadVoices", &V::AutoDownloadVoices),
                    JsonKey("autoDownloadProcessors", &V::AutoDownloadProcessors)};
}

static constexpr auto JsonFieldsOf(const AnalyticsSettings*) {
  using V = AnalyticsSettings;
  return std::tuple{JsonKey("productAnalytics", &V::ProductAnalytics),
                    JsonKey("productAnalyticsEpoch", &V::ProductAnalyticsEpoch),
                    JsonKey("anonymousStatistics", &V::AnonymousStatistics),
                    JsonKey("anonymousStatisticsEpoch", &V::AnonymousStatisticsEpoch)};
}

static constexpr auto JsonFieldsOf(const ActivationSettings*) {
  using V = ActivationSettings;
  return std::tuple{JsonKey("version", &V::Version),
                    JsonKey("stage", &V::Stage),
                    JsonKey("established", &V::Established, kOmitIfEmpty),
                    JsonKey("selectedGameId", &V::SelectedGameID, kOmitIfEmpty),
                    JsonKey("profileIds", &V::ProfileIDs, kOmitIfEmpty),
                    JsonKey("demoCompleted", &V::DemoCompleted, kOmitIfEmpty),
                    JsonKey("accountChoice", &V::AccountChoice, kOmitIfEmpty),
                    JsonKey("readyTestAttempted", &V::ReadyTestAttempted, kOmitIfEmpty),
                    JsonKey("readyTestCommandId", &V::ReadyTestCommandID, kOmitIfEmpty),
                    JsonKey("tourCompletedVersion", &V::TourCompletedVersion, kOmitIfEmpty),
                    JsonKey("tourSkippedVersion", &V::TourSkippedVersion, kOmitIfEmpty)};
}

static constexpr auto JsonFieldsOf(const GameDiscoverySettings*) {
  return std::tuple{JsonKey("scanRoots", &GameDiscoverySettings::ScanRoots)};
}

static constexpr auto JsonFieldsOf(const Settings*) {
  using V = Settings;
  return std::tuple{JsonKey("version", &V::Version),
                    JsonKey("audio", &V::Audio),
                    JsonKey("voice", &V::Voice),
                    JsonKey("engine", &V::Engine),
                    JsonKey("input", &V::Input),
                    JsonKey("safety", &V::Safety),
                    JsonKey("notifications", &V::Notifications),
                    JsonKey("display", &V::Display),
                    JsonKey("workingOverlay", &V::WorkingOverlay),
                    JsonKey("assets", &V::Assets),
                    JsonKey("analytics", &V::Analytics),
                    JsonKey("activation", &V::Activation),
                    JsonKey("gameDiscovery", &V::GameDiscovery),
                    JsonKey("offlineMode", &V::OfflineMode),
                    JsonKey("debugMode", &V::DebugMode),
                    JsonKey("setupState", &V::SetupState),
                    JsonKey("setupComplete", &V::SetupComplete, kOmitIfEmpty)};
}

template <typename T>
concept SettingsRecord = requires(const T* t) { JsonFieldsOf(t); };

// The file's first reader matched members without letter case (the last match counting),
// filled the record it was given rather than a fresh one, and read every member even after one
// failed, so that what is sound in a damaged file (the statistics choices above all) is known;
// the first error counts.
template <SettingsRecord T>
static base::Error ReadOver(const json& j, T& out) {
  TRY(engine::RequireJsonObject(j, engine::kJsonFoldedPathReader));
  base::Error first;
  base::ForEachJsonField<T>([&](const auto& f) {
    base::Error err = engine::ReadJsonTableField(j, f.key, out.*(f.member), f.rules, engine::kJsonFoldedPathReader);
    if (err && !first) first = std::move(err);
    return true;
  });
  return first;
}

// The sub-records without a declaration in the header.
template <SettingsRecord T>
static void WriteJson(JsonWriter& w, const T& v) {
  base::WriteJsonRecord(w, v);
}
template <SettingsRecord T>
static base::Error ReadJson(const json& j, T& out) {
  return ReadOver(j, out);
}

void WriteJson(JsonWriter& w, const Settings& s) { base::WriteJsonRecord(w, s); }
void WriteJson(JsonWriter& w, const BlockedKeybindSetting& v) { base::WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const VoiceOverrideSettings& v) { base::WriteJsonRecord(w, v); }

base::Error ReadJson(const json& j, Settings& out) { return ReadOver(j, out); }
base::Error ReadJson(const json& j, BlockedKeybindSetting& out) { return ReadOver(j, out); }
base::Error ReadJson(const json& j, PiperVoiceOverrideSettings& out) { return ReadOver(j, out); }
base::Error ReadJson(const json& j, VoiceOverrideSettings& out) { return ReadOver(j, out); }

template <SettingsRecord T>
static void TakeChanges(const T& was, const T& now, T& stored) {
  base::ForEachJsonField<T>([&](const auto& f) {
    const auto& before = was.*(f.member);
    const auto& after = now.*(f.member);
    if constexpr (SettingsRecord<std::remove_cvref_t<decltype(before)>>) {
      TakeChanges(before, after, stored.*(f.member));
    } else if (!(before == after)) {
      stored.*(f.member) = after;
    }
    return true;
  });
}

void TakeChangedMembers(const Settings& was, const Settings& now, Settings& stored) {
  TakeChanges(was, now, stored);
}

base::Result<std::string> EncodeSettings(const Settings& s) {
  JsonWriter w;
  WriteJson(w, s);
  return w.Finish();
}

}  // namespace ombrel::app
