// SettingsService owns the one live Settings record and its file "settings.json" in the
// configuration folder. It migrates the file on load, moves an unreadable one aside and starts
// from defaults, refuses to save over a file it could not load, writes every change
// atomically, and reports changes through callbacks that run only after its locks are released.
// Every change is a read-modify-write under the file's cross-process lock: when another program
// (the developer tool) replaced the file since this one last read or wrote it, the file is read
// again first, so neither loses the other's changes.
//
// Locks: the voice engine service's lock, then analyticsMu_ (whole-record read-modify-write
// updates), then mu_ (the record, the load state, the provenance flag and the callbacks), then
// the file's lock.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/settings/settings.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/models/voice_config.h"
#include "platform/files/store_lock.h"

namespace ombrel::app {

using SettingsWriteFunc =
    std::function<base::Error(const std::filesystem::path& path, std::string_view data)>;
// generation grows with every change of the record. The callbacks run after unlocking, in
// whatever order the threads reach them: a receiver that applies the settings drops a
// generation older than the last it applied.
using SettingsChangeCallback =
    std::function<void(const Settings& previous, const Settings& next, uint64_t generation)>;
using DebugModeChangeCallback = std::function<void(bool debug_mode)>;
// Records one statistics milestone with its properties.
using MilestoneRecorder =
    std::function<void(const std::string& milestone, const std::map<std::string, std::string>& props)>;

// What a deferred update hands back, for its caller to run once its own locks are released.
struct settingsChangeNotification {
  DebugModeChangeCallback debugModeChangeCB;
  SettingsChangeCallback settingsChangeCB;
  Settings previous;
  Settings next;
  bool debugModeChanged = false;
  bool valid = false;  // false: an empty notification, which does nothing
  uint64_t generation = 0;

  // The debug-mode callback first (when DebugMode changed), then the change callback.
  void notify() const;
};

class SettingsService {
 public:
  SettingsService();
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // Wiring by the start-up code, before startup.
  void SetWorkingOverlayChangeCallback(std::function<void()> cb);
  void SetAnonymousStatistics(MilestoneRecorder record);
  void SetDebugModeChangeCallback(DebugModeChangeCallback cb);
  void SetSettingsChangeCallback(SettingsChangeCallback cb);
  // Where the Piper overrides' voices are found: the voice catalogue (built-in, then
  // imported voices) unless replaced here.
  void SetVoiceLookup(models::VoiceLookup voices);
  // Tests: the write of every save (the configuration writer when unset) and the clock of the
  // quarantine names.
  void SetWriteFile(SettingsWriteFunc write);
  void SetClock(base::Clock* clock);

  // Loads "settings.json" of the configuration folder (the platform's, or the given one).
  void startup(const base::Context& ctx);
  void startup(const base::Context& ctx, std::filesystem::path config_dir);
  // Loads for reading only (a command that only reads): a file that needs migrating is migrated
  // in memory, a damaged one is neither set aside nor replaced, and nothing is ever saved:
  // changes (a developer command's own scan folders) stay in memory.
  void startupReadOnly(const base::Context& ctx, std::filesystem::path config_dir);

  // Why the last load of the file failed ("failed to load settings: ..."); none when it loaded
  // or there was no file. The live record is then the defaults.
  base::Error LoadError();
  // Whether the load error is damaged content that the defaults replace at start (not a file
  // that could not be read).
  bool LoadRecoverable();

  // --- Bound to the UI ---
  Settings GetSettings();
  // The overlay, the streaming preference and the statistics preferences keep their live
  // values; they have operations of their own.
  base::Error UpdateSettings(Settings next);
  base::Result<Settings> UpdateWorkingOverlay(bool enabled, std::string_view position, int64_t opacity);
  base::Result<Settings> AddGameScanRoot(std::string_view folder);
  base::Result<Settings> RemoveGameScanRoot(std::string_view folder);
  base::Result<Settings> UpdatePiperVoiceOverride(std::string_view voice_id, bool enabled,
                                                  double length_scale, double noise_scale,
                                                  double noise_w, double sentence_silence);
  base::Result<Settings> SetStreamingResponses(std::string_view preference);
  // UpdateSettings of what edit makes of the live record, read again from the file first when
  // another program changed it: a change of some members that keeps everyone else's.
  base::Error EditSettings(const std::function<base::Error(Settings&)>& edit);
  // Moves a file that failed to load aside and saves defaults (keeping the statistics
  // preferences); the live record afterwards, or the previous one when that failed.
  Settings ResetSettings();
  std::string GetSetupState();
  bool IsSetupComplete();
  base::Error DeferSetup();
  base::Error CompleteSetup();
  void RecordOnboardingStarted();

  // --- Inside the application ---
  base::Result<settingsChangeNotification> updateSettingsDeferred(Settings next);
  // The same for a caller that holds analyticsMutex().
  base::Result<settingsChangeNotification> updateSettingsDeferredLocked(Settings next);
  // Forces the in-memory record to the running engine's values without saving.
  settingsChangeNotification setAuthoritativeRuntimeSettingsDeferred(Settings next);
  std::mutex& analyticsMutex() { return analyticsMu_; }
  // The onboarding's progress: replaces the sub-record and saves, without callbacks; the old
  // sub-record is put back when the save fails.
  base::Error saveActivation(const ActivationSettings& activation);
  // Product analytics' choice for the next start ("productAnalytics" and its epoch): saved
  // without callbacks; nothing is written when it is unchanged.
  base::Error saveProductAnalyticsChoice(bool wanted, uint64_t epoch);
  base::Error setSetupState(std::string_view state);
  // setSetupState without the change callback.
  base::Error establishSetupProvenance(std::string_view state);
  bool hasExplicitSetupState();
  static bool persistedSetupStateWasExplicit(const std::filesystem::path& path);
  // The same of the file's bytes as read.
  static bool setupStateWasExplicitIn(std::string_view data);

 private:
  std::filesystem::path FilePath() const { return configDir_ / "settings.json"; }
  base::Error loadFromDisk();  // mu_ held for writing
  // The file's lock, with the record read again when the file changed under this process;
  // nothing to lock before start-up. mu_ held for writing.
  base::Result<platform::StoreFileLock> holdFileLocked();
  base::Result<settingsChangeNotification> editSettingsDeferredLocked(
      const std::function<base::Error(Settings&)>& edit);
  base::Error saveToDisk();    // mu_ held for writing
  // keep_repaired: a start's reset, which keeps a file another program repaired meanwhile.
  Settings resetSettings(bool keep_repaired);
  base::Error quarantineCorruptSettings();
  // One change of the live record under mu_: saved, or undone when the save fails; then
  // after_unlock runs with (previous, next) once mu_ is released. change returns false when
  // there is nothing to change: then nothing is saved and no callback runs.
  base::Result<Settings> Change(const std::function<bool(Settings&)>& change,
                                const SettingsChangeCallback& after_unlock);
  // Calls the settings-change callback as it is now.
  SettingsChangeCallback NotifyChange();
  // A notification of the change from previous to the live record; mu_ held for writing.
  settingsChangeNotification changeNotificationLocked(const Settings& previous);
  base::Error SetupState(std::string_view state, bool notify);
  models::VoiceLookup Voices();

  base::Context ctx_ = base::Context::Background();
  std::filesystem::path configDir_;
  std::shared_mutex mu_;
  std::mutex analyticsMu_;
  Settings settings_;
  base::Error loadError_;
  bool readOnly_ = false;
  bool loadRecoverable_ = false;
  bool setupStateExplicit_ = false;
  platform::FileStamp fileStamp_;  // the file as this process last read or wrote it
  uint64_t generation_ = 0;        // changes of settings_ so far
  SettingsWriteFunc writeFile_;
  base::Clock* clock_;
  models::VoiceLookup voices_;
  MilestoneRecorder anonymousStatistics_;
  DebugModeChangeCallback debugModeChangeCB_;
  SettingsChangeCallback settingsChangeCB_;
  std::function<void()> workingOverlayChangeCB_;
};

}  // namespace ombrel::app
