// The window monitor: every poll it follows the game in front and the games that start and end,
// activating and deactivating profiles, and tells the UI when a game without a profile starts.
#include "app/shell/gamedetection/window_monitor.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/profiles/profile_store.h"
#include "app/settings/settings_service.h"
#include "app/shell/app.h"
#include "app/shell/gamedetection/game_association_key.h"
#include "base/errors/barrier.h"
#include "base/text/trim.h"

namespace ombrel::app {
namespace {

constexpr char kSwitchEvent[] = "ombrel:profile-auto-switch";

bool sameLinks(const std::vector<LinkedExecutable>& a, const std::vector<LinkedExecutable>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].path != b[i].path || a[i].matchType != b[i].matchType) return false;
  }
  return true;
}

ProfileLinks linksOf(const ProfileSummary& p) {
  return {.id = p.ID, .gameId = p.GameID, .links = p.LinkedExecutables};
}

std::string mapKey(const ProfileSummary& p) {
  return gameAssociationMapKey(p.AccountID, profileAssociationGameKey(p));
}

}  // namespace

std::vector<FirstPartyGame> App::firstPartyGames() {
  return parts_.monitorGames ? parts_.monitorGames->firstPartyGames() : std::vector<FirstPartyGame>{};
}

App::~App() { StopWindowMonitor(); }

void App::SetAutoSwitch(bool enabled) {
  {
    std::lock_guard lk(profileTransitionMu);
    autoSwitchDisabled = !enabled;
  }
  static_cast<void>(StartWindowMonitor());  // it has no error to give
}

base::Error App::StartWindowMonitor() {
  std::lock_guard lk(windowMonitorMu);
  if (windowMonitorStop || !parts_.windowDetector) return {};
  auto stop = std::make_shared<MonitorStop>();
  windowMonitorStop = stop;
  {
    std::lock_guard tlk(profileTransitionMu);
    windowMonitorHalted = false;
  }
  windowMonitorTasks_.emplace_back(base::JThread("WindowMonitor", [this, stop, period = parts_.windowMonitorPeriod] {
    std::unique_lock slk(stop->mu);
    auto next = std::chrono::steady_clock::now() + period;
    while (!stop->cv.wait_until(slk, next, [&] { return stop->raised; })) {
      slk.unlock();
      windowMonitorTick();
      slk.lock();
      next += period;
    }
  }));
  return {};
}

void App::StopWindowMonitor() {
  std::shared_ptr<MonitorStop> stop;
  {
    std::lock_guard lk(windowMonitorMu);
    stop = std::move(windowMonitorStop);
    windowMonitorStop.reset();
  }
  if (!stop) return;
  {
    // Switches happen under this lock: once it is set here, none can follow.
    std::lock_guard tlk(profileTransitionMu);
    windowMonitorHalted = true;
  }
  {
    std::lock_guard slk(stop->mu);
    stop->raised = true;
  }
  stop->cv.notify_all();
}

void App::AutoStartWindowMonitor() {
  if (!parts_.settingsService) return;
  SetAutoSwitch(parts_.settingsService->GetSettings().Engine.AutoSwitchEnabled);
}

void App::windowMonitorTick() {
  checkActiveWindow();
  checkProcessStart();
}

bool App::automaticProfileSwitchingEnabled() {
  std::lock_guard lk(profileTransitionMu);
  return !autoSwitchDisabled;
}

bool App::shouldKeepCurrentProfileOnNoMatch() {
  return parts_.settingsService && base::TrimmedUnicode(parts_.settingsService->GetSettings().Engine.NoMatchBehavior) == "keep_current";
}

bool App::profileIsActive(const std::string& profileID) {
  if (base::TrimmedUnicode(profileID).empty() || !parts_.profileService) return false;
  const std::optional<ProfileSummary> p = parts_.profileService->GetProfileSummary(profileID);
  return p && p->Active;
}

void App::checkActiveWindow() {
  if (!automaticProfileSwitchingEnabled() || !parts_.windowDetector || !parts_.profileService) return;
  base::Result<engine::WindowInfo> window = parts_.windowDetector->GetActiveWindow();
  if (!window || window->PID == 0) return;

  const std::vector<FirstPartyGame> games = firstPartyGames();
  std::string candidate;
  for (const ProfileSummary& p : parts_.profileService->GetProfileSummaries()) {
    const std::string mode = base::TrimmedUnicode(p.AutoSwitchMode);
    if (mode != "window_focus" && mode != "process_start") continue;
    for (const LinkedExecutable& l : p.LinkedExecutables) {
      if (isForeignGameDefaultExecutable(games, p.GameID, l.name, l.path, l.matchType)) continue;
      if (matchesExecutable(&*window, l.name, l.path, l.matchType)) {
        candidate = p.ID;
        break;
      }
    }
    if (!candidate.empty()) break;
  }

  {
    std::lock_guard lk(profileTransitionMu);
    const std::optional<ProfileSummary> p =
        candidate.empty() ? std::nullopt : parts_.profileService->GetProfileSummary(candidate);
    const std::string key = p ? mapKey(*p) : std::string();
    if (!suppressedAutoGameKey.empty() && key != suppressedAutoGameKey) suppressedAutoGameKey.clear();
    if (!key.empty()) {
      frontGameKey = key;
      frontGamePID = window->PID;
    }
    // A hand activation holds the game being played until another game comes to the front (or
    // the game ends, seen by the process check); a window of no game in front is no change.
    if (manualActivationHoldPending) {
      manualActivationHoldPending = false;
      if (!key.empty()) {
        manualActivationHeldGameKey = key;
        manualActivationHeldPID = window->PID;
      }
    } else if (!key.empty() && key != manualActivationHeldGameKey) {
      endManualActivationHoldLocked();
    }
    if (!manualActivationHeldGameKey.empty()) return;
  }
  if (candidate.empty() && shouldKeepCurrentProfileOnNoMatch()) return;
  const bool doSwitch = candidate == lastMatchedProfileID
                            ? !candidate.empty() && !profileIsActive(candidate)
                            : true;
  if (!doSwitch || !applyProfileAutoSwitch(candidate)) return;
  lastMatchedProfileID = candidate;
  emit(kSwitchEvent, {{"profileId", candidate}, {"trigger", "window_focus"}});
}

bool App::applyProfileAutoSwitch(const std::string& profileID) {
  std::lock_guard lk(profileTransitionMu);
  return applyProfileAutoSwitchLocked(profileID);
}

bool App::applyProfileAutoSwitchLocked(const std::string& profileID) {
  if (autoSwitchDisabled || windowMonitorHalted) return false;
  if (!profileID.empty() && parts_.profileService) {
    if (const std::optional<ProfileSummary> p = parts_.profileService->GetProfileSummary(profileID);
        p && mapKey(*p) == suppressedAutoGameKey) {
      return false;  // the user switched this game's profile off by hand
    }
  }
  if (!profileID.empty() && !manualActivationHeldGameKey.empty() && parts_.profileService) {
    if (const std::optional<ProfileSummary> p = parts_.profileService->GetProfileSummary(profileID);
        p && mapKey(*p) == manualActivationHeldGameKey) {
      return false;  // the user chose another profile while this game is in front
    }
  }
  suppressedAutoGameKey.clear();
  endManualActivationHoldLocked();
  if (!profileID.empty()) {
    if (base::Error err = activateProfileLocked(profileID)) {
      std::printf("auto-switch set profile %s failed: %s\n", profileID.c_str(), err.Message().c_str());
      return false;
    }
  } else if (base::Error err = deactivateProfileLocked()) {
    std::printf("auto-switch clear active profile failed: %s\n", err.Message().c_str());
    return false;
  }
  return true;
}

void App::checkProcessStart() {
  if (!parts_.windowDetector || !parts_.profileService) return;
  std::vector<ProfileSummary> profiles;
  uint64_t generation = 0;
  {
    std::lock_guard lk(profileTransitionMu);
    profiles = parts_.profileService->GetProfileSummaries();
    generation = profileProcessGeneration;
  }
  std::optional<ProfileSummary> active;
  for (const ProfileSummary& p : profiles) {
    if (p.Active) {
      active = p;
      break;
    }
  }
  base::Result<std::vector<engine::ProcessInfo>> listed = parts_.windowDetector->ListProcesses();
  if (!listed) return;
  const std::vector<engine::ProcessInfo>& processes = *listed;
  std::set<std::string> keys = runningProcessKeys(processes);
  forgetEndedFrontGame(processes);

  if (!lastRunningProcs || !automaticProfileSwitchingEnabled()) {
    lastRunningProcs = std::move(keys);
    checkActiveProfileProcessExit(processes, active, generation);
    return;
  }
  std::vector<ProfileLinks> candidates;
  for (const ProfileSummary& p : profiles) {
    if (p.AutoSwitchMode == "process_start" && !p.LinkedExecutables.empty()) candidates.push_back(linksOf(p));
  }
  const std::string started = findNewProcessProfile(firstPartyGames(), processes, *lastRunningProcs, candidates);
  std::set<std::string> previous = std::move(*lastRunningProcs);
  lastRunningProcs = std::move(keys);

  std::optional<ProfileSummary> candidate;
  for (const ProfileSummary& p : profiles) {
    if (!started.empty() && p.ID == started) candidate = p;
  }
  if (auto switched = emitProcessStartMatch(candidate, generation)) {
    checkActiveProfileProcessExit(processes, switched->first, switched->second);
  } else {
    checkActiveProfileProcessExit(processes, active, generation);
  }
  if (started.empty() && parts_.monitorGames) checkGameNoProfile(processes, previous);
}

void App::endManualActivationHoldLocked() {
  manualActivationHoldPending = false;
  manualActivationHeldGameKey.clear();
  manualActivationHeldPID = 0;
}

void App::forgetEndedFrontGame(const std::vector<engine::ProcessInfo>& processes) {
  auto listed = [&](int64_t pid) {
    return std::any_of(processes.begin(), processes.end(), [&](const engine::ProcessInfo& p) { return p.PID == pid; });
  };
  std::lock_guard lk(profileTransitionMu);
  if (frontGamePID != 0 && !listed(frontGamePID)) {
    frontGameKey.clear();
    frontGamePID = 0;
  }
  // The player left the game the hand choice was made in: it holds no more.
  if (!manualActivationHeldGameKey.empty() && !listed(manualActivationHeldPID)) endManualActivationHoldLocked();
}

std::optional<std::pair<ProfileSummary, uint64_t>> App::emitProcessStartMatch(const std::optional<ProfileSummary>& candidate,
                                                                       uint64_t generation) {
  std::lock_guard lk(profileTransitionMu);
  if (!candidate || profileProcessGeneration != generation || candidate->ID == lastMatchedProfileID) {
    return std::nullopt;
  }
  const std::optional<ProfileSummary> fresh = parts_.profileService->GetProfileSummary(candidate->ID);
  if (!fresh || fresh->AutoSwitchMode != "process_start" || fresh->GameID != candidate->GameID ||
      !sameLinks(fresh->LinkedExecutables, candidate->LinkedExecutables)) {
    return std::nullopt;
  }
  if (!applyProfileAutoSwitchLocked(fresh->ID)) return std::nullopt;
  lastMatchedProfileID = fresh->ID;
  emit(kSwitchEvent, {{"profileId", fresh->ID}, {"trigger", "process_start"}});
  std::optional<ProfileSummary> after = parts_.profileService->GetProfileSummary(fresh->ID);
  if (!after) return std::nullopt;
  return std::pair{*after, profileProcessGeneration};
}

void App::checkActiveProfileProcessExit(const std::vector<engine::ProcessInfo>& processes,
                                        const std::optional<ProfileSummary>& profile, uint64_t generation) {
  std::lock_guard lk(profileTransitionMu);
  if (!profile || profileProcessGeneration != generation) return;
  const std::optional<ProfileSummary> fresh = parts_.profileService->GetProfileSummary(profile->ID);
  if (!fresh || !fresh->Active || fresh->GameID != profile->GameID ||
      !sameLinks(fresh->LinkedExecutables, profile->LinkedExecutables)) {
    return;
  }
  if (observedRunningProfileID != fresh->ID || observedRunningGameID != fresh->GameID ||
      !sameLinks(observedRunningProfileLinks, fresh->LinkedExecutables)) {
    observedRunningProfileID.clear();
  }
  const std::vector<FirstPartyGame> games = firstPartyGames();
  const ProfileLinks links = linksOf(*fresh);
  bool possiblyRunning = false;
  for (const engine::ProcessInfo& proc : processes) {
    if (matchesProcessProfile(games, proc.Name, proc.PID, proc.Path, links)) {
      if (observedRunningProfileID.empty()) {
        observedRunningProfileID = fresh->ID;
        observedRunningGameID = fresh->GameID;
        observedRunningProfileLinks = fresh->LinkedExecutables;
      }
      return;  // the game runs
    }
    if (!proc.Path.empty()) continue;
    // Without an image path only the name can tell; a path link then keeps the game alive.
    for (const LinkedExecutable& l : links.links) {
      if (l.matchType == "file_path" &&
          !isForeignGameDefaultExecutable(games, fresh->GameID, l.name, l.path, l.matchType) &&
          executableNameMatches(proc.Name, l.path)) {
        possiblyRunning = true;
      }
    }
  }
  if (observedRunningProfileID.empty() || possiblyRunning || windowMonitorHalted) return;
  if (base::Error err = deactivateProfileLocked()) {
    std::printf("game-exit clear active profile failed: %s\n", err.Message().c_str());
    return;
  }
  lastMatchedProfileID.clear();
  emit(kSwitchEvent, {{"profileId", ""}, {"trigger", "process_exit"}});
}

void App::checkGameNoProfile(const std::vector<engine::ProcessInfo>& processes,
                             const std::set<std::string>& previous) {
  if (!shell_.Attached()) return;
  for (const engine::ProcessInfo& proc : processes) {
    if (!isNewProcessIdentity(proc.Name, proc.PID, proc.Path, previous)) continue;
    std::optional<DetectedGame> game;
    if (parts_.findEnabledGameKey) {
      if (const std::string key = parts_.findEnabledGameKey(proc.Name, proc.Path); !key.empty()) {
        game = parts_.monitorGames->GetGameConfig(key);
      }
    }
    if (!game) game = parts_.monitorGames->FindByAssociatedApp(proc.Name);
    if (!game || parts_.profileService->HasProfileForGame(game->id) || game->id == lastNoProfileGame) continue;
    lastNoProfileGame = game->id;
    emit("ombrel:game-detected-no-profile", {{"gameId", game->id},
                                             {"gameName", game->name},
                                             {"gameIcon", game->icon},
                                             {"gameStatus", game->status},
                                             {"appName", proc.Name}});
    return;
  }
}

}  // namespace ombrel::app
