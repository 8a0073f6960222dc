#include "app/settings/settings.h"

#include "app/settings/gateway_url.h"
#include "configversion/chains.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {

int64_t CurrentSettingsVersion() { return configversion::SettingsChain().Current; }

std::vector<BlockedKeybindSetting> defaultBlockedKeybindSettings() {
  auto entry = [](std::string id, std::vector<std::string> keys, std::string label) {
    return BlockedKeybindSetting{.ID = std::move(id), .Keys = std::move(keys),
                                 .Label = std::move(label), .Source = "default", .Enabled = true};
  };
  return {
      entry("default-windows-key", {"Win"}, "Windows key"),
      entry("default-alt-f4", {"Alt", "F4"}, "Alt+F4"),
      entry("default-ctrl-alt-delete", {"Ctrl", "Alt", "Delete"}, "Ctrl+Alt+Delete"),
      entry("default-ctrl-shift-escape", {"Ctrl", "Shift", "Escape"}, "Ctrl+Shift+Esc"),
      entry("default-win-l", {"Win", "L"}, "Win+L"),
      entry("default-ctrl-escape", {"Ctrl", "Escape"}, "Ctrl+Esc"),
  };
}

Settings DefaultSettings() {
  Settings s;
  s.Version = CurrentSettingsVersion();
  s.Audio = {.MicDeviceID = "default", .SampleRate = 16000, .InputGain = 100,
             .VadSensitivity = 65, .OutputDeviceID = "default", .OutputVolume = 80};
  s.Voice = {.VoiceID = tts::kDefaultVoiceID, .ResponseLanguage = "", .VoiceOverrides = {},
             .SystemWakeWord = "Ombrel System", .WakeWordSensitivity = 70};
  s.Engine = {.Language = "en", .STTModel = "processor-c", .GPUAcceleration = true,
              .QuickReact = false, .GatewayURL = defaultGatewayURL(BuildTimeEndpoints()),
              .AutoSwitchEnabled = true, .NoMatchBehavior = "keep_current",
              .PerformanceMode = false, .WaitTimeMs = 2000, .StreamingResponses = "default"};
  s.Input = {.PTTKey = "Mouse 4"};
  s.Safety = {.AlwaysConfirmActions = {}, .AllowUnverifiedActions = false,
              .BlockedKeybinds = defaultBlockedKeybindSettings()};
  s.Notifications = {.WatcherAlerts = true, .CommandConfirmation = true, .ErrorFeedback = true,
                     .WindowsNotifications = true, .SuppressInGame = true};
  s.Display = {.Theme = "dark", .Font = "Inter", .CompactMode = false};
  s.WorkingOverlay = {.Enabled = false, .Position = "top-right", .Opacity = 100};
  s.Assets = {.AutoDownloadVoices = true, .AutoDownloadProcessors = true};
  s.Analytics = {.ProductAnalytics = false, .ProductAnalyticsEpoch = 1,
                 .AnonymousStatistics = "unset", .AnonymousStatisticsEpoch = 1};
  s.SetupState = std::string(kSetupStateNotStarted);
  return s;
}

}  // namespace ombrel::app
