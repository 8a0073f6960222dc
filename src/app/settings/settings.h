// The model of "settings.json": the one settings value every service reads. A plain value:
// copies share nothing the service changes in place (it always replaces lists and the override
// map). A default-constructed record is all empty; DefaultSettings() holds the defaults.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::app {

inline constexpr std::string_view kSetupStateNotStarted = "not_started";
inline constexpr std::string_view kSetupStateDeferred = "deferred";
inline constexpr std::string_view kSetupStateConfigured = "configured";

struct AudioSettings {
  std::string MicDeviceID;
  int64_t SampleRate = 0;
  int64_t InputGain = 0;
  int64_t VadSensitivity = 0;
  std::string OutputDeviceID;
  int64_t OutputVolume = 0;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

// The user's tuning of one Piper voice.
struct PiperVoiceOverrideSettings {
  bool Enabled = false;
  double LengthScale = 0;
  double NoiseScale = 0;
  double NoiseW = 0;
  double SentenceSilence = 0;
  friend bool operator==(const PiperVoiceOverrideSettings&, const PiperVoiceOverrideSettings&) = default;
};

struct VoiceOverrideSettings {
  PiperVoiceOverrideSettings Piper;
  friend bool operator==(const VoiceOverrideSettings&, const VoiceOverrideSettings&) = default;
};

struct VoiceSettings {
  std::string VoiceID;
  std::string ResponseLanguage;  // empty: the engine language applies
  std::map<std::string, VoiceOverrideSettings> VoiceOverrides;  // by voice ID
  std::string SystemWakeWord;
  int64_t WakeWordSensitivity = 0;
  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};

struct EngineSettings {
  std::string Language;
  std::string STTModel;
  bool GPUAcceleration = false;
  bool QuickReact = false;
  std::string GatewayURL;
  bool AutoSwitchEnabled = false;
  std::string NoMatchBehavior;
  bool PerformanceMode = false;
  int64_t WaitTimeMs = 0;
  std::string StreamingResponses;  // "default", "enabled" or "disabled"
  friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

struct InputSettings {
  std::string PTTKey;
  friend bool operator==(const InputSettings&, const InputSettings&) = default;
};

// A key combination synthesised input must never press.
struct BlockedKeybindSetting {
  std::string ID;
  std::vector<std::string> Keys;
  std::string Label;
  std::string Source;  // "default" (built in) or "user"
  bool Enabled = false;
  friend bool operator==(const BlockedKeybindSetting&, const BlockedKeybindSetting&) = default;
};

struct SafetySettings {
  std::vector<std::string> AlwaysConfirmActions;
  bool AllowUnverifiedActions = false;
  std::vector<BlockedKeybindSetting> BlockedKeybinds;
  friend bool operator==(const SafetySettings&, const SafetySettings&) = default;
};

struct NotificationSettings {
  bool WatcherAlerts = false;
  bool CommandConfirmation = false;
  bool ErrorFeedback = false;
  bool WindowsNotifications = false;
  bool SuppressInGame = false;
  friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

struct DisplaySettings {
  std::string Theme;
  std::string Font;
  bool CompactMode = false;
  friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

struct WorkingOverlaySettings {
  bool Enabled = false;
  std::string Position;
  int64_t Opacity = 0;  // percent
  friend bool operator==(const WorkingOverlaySettings&, const WorkingOverlaySettings&) = default;
};

struct AssetDownloadSettings {
  bool AutoDownloadVoices = false;
  bool AutoDownloadProcessors = false;
  friend bool operator==(const AssetDownloadSettings&, const AssetDownloadSettings&) = default;
};

// The statistics preferences: carried unchanged through updates and resets.
struct AnalyticsSettings {
  bool ProductAnalytics = false;
  uint64_t ProductAnalyticsEpoch = 0;
  std::string AnonymousStatistics;  // "accepted", "objected" or "unset"
  uint64_t AnonymousStatisticsEpoch = 0;
  friend bool operator==(const AnalyticsSettings&, const AnalyticsSettings&) = default;
};

// Onboarding progress, stored for the onboarding service, which owns its meaning.
struct ActivationSettings {
  int64_t Version = 0;
  std::string Stage;
  bool Established = false;
  std::string SelectedGameID;
  std::vector<std::string> ProfileIDs;
  bool DemoCompleted = false;
  std::string AccountChoice;
  bool ReadyTestAttempted = false;
  std::string ReadyTestCommandID;
  int64_t TourCompletedVersion = 0;
  int64_t TourSkippedVersion = 0;
  friend bool operator==(const ActivationSettings&, const ActivationSettings&) = default;
};

struct GameDiscoverySettings {
  std::vector<std::string> ScanRoots;
  friend bool operator==(const GameDiscoverySettings&, const GameDiscoverySettings&) = default;
};

struct Settings {
  int64_t Version = 0;
  AudioSettings Audio;
  VoiceSettings Voice;
  EngineSettings Engine;
  InputSettings Input;
  SafetySettings Safety;
  NotificationSettings Notifications;
  DisplaySettings Display;
  WorkingOverlaySettings WorkingOverlay;
  AssetDownloadSettings Assets;
  AnalyticsSettings Analytics;
  ActivationSettings Activation;
  GameDiscoverySettings GameDiscovery;
  bool OfflineMode = false;
  bool DebugMode = false;  // a switch of the running application, never stored as true
  std::string SetupState;
  bool SetupComplete = false;  // SetupState == "configured" once normalised
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The version every save writes: the settings migration chain's current one.
int64_t CurrentSettingsVersion();

// Every field at its default, not normalised.
Settings DefaultSettings();

// The six built-in blocked combinations, enabled.
std::vector<BlockedKeybindSetting> defaultBlockedKeybindSettings();

}  // namespace ombrel::app
