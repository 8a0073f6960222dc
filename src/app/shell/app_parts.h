// What the App is handed once, when it is made: the services its transactions, its window
// monitor, its game setup and its start-up check work over. Any part may be empty; the
// operation that needs it then refuses or does nothing, as each says.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_games.h"
#include "app/shell/gamedetection/window_monitor.h"
#include "app/shell/gamesetup/setup_types.h"
#include "app/shell/lifecycle/startup_conflicts.h"
#include "app/shell/profilemutation/profile_runtime.h"
#include "engine/interfaces/app_services.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

class ProfileService;
class SettingsService;
class GameConfigService;
class GameDefinitionService;
class GameAssociationService;

struct AppParts {
  // --- Profile and setup transactions ---
  std::shared_ptr<ProfileService> profileService{};
  std::shared_ptr<SettingsService> settingsService{};
  // Told the active profile's name (empty for none) after every successful activation and
  // deactivation, under the profile transition lock: it must take no lock of the App's.
  std::function<void(const std::string& name)> activeProfileObserver{};
  // The voice engine, seen as the thing that runs a profile.
  std::shared_ptr<app::profileRuntime> profileRuntime{};
  // The engine's readiness report; empty: the unavailable readiness.
  std::function<SetupReadiness()> setupReadiness{};
  // The game library: configurations that setup checks, and the effective runtime
  // configuration that gates activation.
  std::shared_ptr<SetupGameConfigs> gameConfigService{};
  GameConfigLookup runtimeEffectiveGameConfig{};

  // --- Automatic profile switching by the game in front and the games running ---
  std::shared_ptr<MonitorGameCatalog> monitorGames{};
  std::function<std::string(const std::string& name, const std::string& path)> findEnabledGameKey{};
  // Each poll lists every process (`checkProcessStart`: the switch to a game's profile when the
  // game starts, its deactivation when it ends, the notice of a game without a profile), which
  // takes about 7 ms on a machine of some 200 processes: most of the CPU of an idle engine, and
  // needed while it idles, since a game can start at any time.
  std::chrono::milliseconds windowMonitorPeriod{2000};

  // --- Game setup: profiles and game definitions for the games found on this machine ---
  std::shared_ptr<GameConfigService> gameCatalogue{};
  std::shared_ptr<GameDefinitionService> gameDefinitionService{};
  std::shared_ptr<GameAssociationService> gameAssociationService{};
  // A full discovery scan, awaited: the game IDs of its installations in order.
  std::function<base::Result<std::vector<std::string>>()> scanInstalledGames{};

  // --- Start-up conflicts with other running copies; empty prompt and killer mean the defaults ---
  std::shared_ptr<engine::WindowDetector> windowDetector{};
  StartupConflictPrompt conflictPrompt{};
  startupConflictKiller conflictKiller{};
  platform::EnvLookup env = platform::ProcessEnv;
  // Whether a listed process works on this program's configuration folder: copies are the
  // processes named as this program that do, whatever file they were started from. Unset: the
  // configuration folder this process's environment names.
  std::function<bool(int64_t pid)> sharesConfigurationFolder{};
  // Whether such a process was running before this launch: started before it, and not a launch
  // on its way to hand over to it (two launches at once: the one that holds the lock must not
  // take the other for a copy and end). Unset: /proc's start times, and whether the process
  // holds the configuration folder's lock file open.
  std::function<bool(int64_t pid)> runningBeforeThisLaunch{};
};

}  // namespace ombrel::app
