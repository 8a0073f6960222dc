// The application object bound to the UI as "App": window control, the working-indicator
// preview that the settings page drives, the version text and the quit hook, and the profile
// and setup transactions, which serialise on profileTransitionMu. Each transaction undoes
// what it did when a later step fails and returns the step's error joined with the undo's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <set>
#include <thread>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/profiles/profile.h"
#include "app/profiles/profile_summary.h"
#include "app/shell/app_parts.h"
#include "platform/shell/shell_context_hold.h"

namespace ombrel::app {

struct GameConfigSummary;
struct GameDefinitionStack;

class App {
 public:
  explicit App(AppParts parts = {});
  // Stops the window monitor; its task finishes the tick under way.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell's context; until it is set, window operations and events are skipped.
  void SetContext(platform::ShellContext* ctx);
  // At the shell's shutdown: no use of the shell's context starts after this returns, and none
  // is under way.
  void detachShell();
  void SetWorkingOverlayPreview(std::function<void(bool)> preview);
  void setQuitHandler(std::function<void()> handler);

  // --- Offered to the UI ---
  void ToggleWindow();
  // 0 when refused.
  uint64_t BeginWorkingOverlayPreview(uint64_t request);
  void SetWorkingOverlayPreview(uint64_t request, uint64_t generation, bool active);
  void EndWorkingOverlayPreview(uint64_t request);
  std::string GetAppVersion() const;
  void Quit();

  // --- Inside the application ---
  void ShowWindow();
  void HideWindow();
  // The profile store the transactions run over; may be empty.
  const std::shared_ptr<ProfileService>& profileService() const { return parts_.profileService; }

  // Serialises every profile transition and setup transaction. Functions whose names end in
  // Locked expect the caller to hold it; nothing called under it may call back into an App
  // operation that takes it.
  std::mutex& profileTransitionMutex() { return profileTransitionMu; }

  // --- Profile activation and deactivation: store and engine change together ---
  base::Error ActivateProfile(const std::string& profileID);
  base::Error activateProfileLocked(const std::string& profileID);
  base::Error DeactivateProfile();
  base::Error deactivateProfileLocked();

  // --- Profile edits that the running engine follows ---
  // changedFields: JSON names, each one of the editable profile fields.
  base::Error UpdateProfile(const Profile& profile, const std::vector<std::string>& changedFields);
  base::Error SetActiveBindingSet(const std::string& profileID, const std::string& bindingSetID);
  base::Error DeleteProfile(const std::string& profileID);
  // Runs the mutation under profileTransitionMu and re-applies the profile to the engine when
  // it is the active or running one; the stored profile is put back when the engine refuses.
  base::Error mutateProfileRuntimeAware(const std::string& profileID,
                                        const std::function<base::Error()>& mutation);
  base::Error mutateProfileRuntimeAwareLocked(const std::string& profileID,
                                              const std::function<base::Error()>& mutation);
  // Re-applies the profile after a change made elsewhere, when it is active or running; prepare
  // runs first, under the lock, whether or not it is.
  base::Error refreshProfileRuntime(const std::string& profileID,
                                    const std::function<void()>& prepare = {});

  // --- Community games: a pack change under a running profile, and the emergency stop ---
  // Pauses the game's running profile, reconciles and saves the confirmation choices of the
  // game's profiles, runs change, and resumes unless the game is now disabled; every step is
  // undone in reverse order when a later one fails.
  base::Error mutateCommunityGame(const std::string& gameID, const std::vector<std::string>& confirmActions,
                                  const std::function<base::Error()>& change,
                                  const std::function<base::Error()>& undo);
  // Stops the engine and leaves it without a profile when it runs one of the game's profiles.
  base::Error stopCommunityGame(const std::string& gameID);

  // --- Setup ---
  base::Result<std::vector<SetupProfileCandidate>> ListSetupProfiles();
  // The outcome comes with the error too: it then always asks for recovery.
  std::pair<SetupOutcome, base::Error> ConfigureSetup(const ConfigureSetupRequest& request);
  SetupOutcome GetSetupStatus();
  SetupOutcome getSetupStatusLocked();
  base::Error reconcileLegacySetup();
  base::Error reconcileLegacySetupLocked();

  // --- Automatic profile switching by the game in front and the games running ---
  void SetAutoSwitch(bool enabled);
  base::Error StartWindowMonitor();
  void StopWindowMonitor();
  void AutoStartWindowMonitor();
  // One poll of the monitor: the window check, then the process check.
  void windowMonitorTick();
  // How often the monitor polls, as it was handed.
  std::chrono::milliseconds windowMonitorPeriod() const { return parts_.windowMonitorPeriod; }

  // --- Game setup: profiles and game definitions for the games found on this machine ---
  // Installed games without a profile, in scan order; none when a service is missing.
  std::optional<std::vector<GameConfigSummary>> DetectInstalledGames();
  bool HasGamesWithoutProfiles();
  base::Result<Profile> CreateProfileForGame(const std::string& gameID);
  base::Result<Profile> CreateProfileForGameNamed(const std::string& gameID, const std::string& name);
  base::Result<GameDefinitionStack> CreateGameDefinitionsForProfile(const std::string& profileID);
  // "" when the user cancels.
  base::Result<std::string> BrowseForExecutable();
  base::Result<std::vector<engine::ProcessInfo>> ListRunningProcesses();

  // --- Start-up conflicts with other running copies ---
  // True when start-up may go on: no other copy runs, or the other copies were ended.
  bool resolveStartupConflicts(platform::ShellContext* ctx);
  base::Result<std::vector<engine::ProcessInfo>> findStartupConflictProcesses();

 private:
  friend struct AppTestPeer;
  // Serialises profile transitions and setup transactions (see profileTransitionMutex).
  std::mutex profileTransitionMu;
  // Handed over at construction, read without locking afterwards.
  AppParts parts_;

  // --- Guarded by profileTransitionMu ---
  // The game-association key automatic switching must not re-activate: set by
  // DeactivateProfile, emptied by a successful ActivateProfile.
  std::string suppressedAutoGameKey;
  // The game the player is playing: the association map key of the profile whose window was
  // last in front, and that window's process. Kept while windows of no game are in front (the
  // player is in this program's window, say); replaced when another game's window comes to the
  // front; emptied when that process is no longer listed.
  std::string frontGameKey;
  int64_t frontGamePID = 0;
  // A profile activated by hand holds the automatic switch of the game being played until the
  // player leaves that game: another game's window comes to the front or its process ends. Set
  // by ActivateProfile to the game being played, and to the game in front at the next window
  // check when there is one then (pending); emptied by DeactivateProfile and by every automatic
  // switch.
  bool manualActivationHoldPending = false;
  std::string manualActivationHeldGameKey;
  int64_t manualActivationHeldPID = 0;
  // Every successful activation or deactivation adds 1 and forgets the observed profile.
  uint64_t profileProcessGeneration = 0;
  std::string observedRunningProfileID;
  std::string observedRunningGameID;
  std::vector<LinkedExecutable> observedRunningProfileLinks;
  bool autoSwitchDisabled = false;
  // Set by StopWindowMonitor: a poll still running when the monitor stops (at quit) switches
  // nothing afterwards.
  bool windowMonitorHalted = false;

  bool Stale(uint64_t request) const;  // under windowStateMu
  bool Minimised();
  void emit(const std::string& name, const nlohmann::json& payload);
  profileRuntimeListener* runtimeListener() const;
  // The first profile the store marks active; empty when none.
  std::string storedActiveProfileID() const;
  // SetActiveProfile with id when non-empty, else ClearActiveProfile ("restore stored profile").
  base::Error restoreStoredProfile(const std::string& id);
  base::Error gamePackGate(const std::string& gameID) const;
  base::Result<Profile> createProfileForGame(const std::string& gameID, const std::string& name, bool reuse);

  // The shell's context until the shell's shutdown: the window monitor, the tray's and the
  // bridge's threads outlive it.
  platform::ShellContextHold shell_;
  std::shared_mutex quitMu_;
  std::function<void()> quitHandler_;  // guarded by quitMu_

  mutable std::mutex windowStateMu_;
  bool windowHidden_ = false;
  std::function<void(bool)> workingOverlayPreview_;
  uint64_t workingOverlaySession_ = 0;
  uint64_t workingOverlayNextGen_ = 0;
  uint64_t workingOverlayGen_ = 0;

  // Monitor task state: the checks run only on the monitor task, one after the other.
  bool automaticProfileSwitchingEnabled();
  void checkActiveWindow();
  void checkProcessStart();
  std::optional<std::pair<ProfileSummary, uint64_t>> emitProcessStartMatch(
      const std::optional<ProfileSummary>& candidate, uint64_t generation);
  void checkActiveProfileProcessExit(const std::vector<engine::ProcessInfo>& processes,
                                     const std::optional<ProfileSummary>& profile, uint64_t generation);
  void checkGameNoProfile(const std::vector<engine::ProcessInfo>& processes,
                          const std::set<std::string>& previous);
  // Caller holds profileTransitionMu.
  void endManualActivationHoldLocked();
  // Forgets the game being played, and the hold of a hand choice made in it, once its process
  // is no longer listed.
  void forgetEndedFrontGame(const std::vector<engine::ProcessInfo>& processes);
  bool applyProfileAutoSwitch(const std::string& profileID);
  bool applyProfileAutoSwitchLocked(const std::string& profileID);
  bool shouldKeepCurrentProfileOnNoMatch();
  bool profileIsActive(const std::string& profileID);
  std::vector<FirstPartyGame> firstPartyGames();
  std::string lastMatchedProfileID;
  std::optional<std::set<std::string>> lastRunningProcs;
  std::string lastNoProfileGame;

  struct MonitorStop {
    std::mutex mu;
    std::condition_variable cv;
    bool raised = false;
  };
  std::mutex windowMonitorMu;
  std::shared_ptr<MonitorStop> windowMonitorStop;  // guarded by windowMonitorMu
  // Stopped tasks finish their tick and are joined when the App goes; declared last so they
  // end before anything they use.
  std::vector<std::jthread> windowMonitorTasks_;  // guarded by windowMonitorMu
};

// The version text: the build's version without surrounding white space, "0.0.0-dev" when
// that leaves nothing.
std::string VersionText(std::string_view build_version);

}  // namespace ombrel::app
