// GameDiscoveryService: finds the games of the library installed on this machine (catalogue
// install paths, the registry and the launchers of each Wine prefix, Steam libraries, common
// folders on the fixed drives, the user's added locations, community titles) and keeps one
// snapshot of installations and of every place looked at. One scan at a time; requests made
// during a scan cause at most one further pass. mu_ is never held while a source runs, while
// the association service is called, while an event is emitted or while a caller waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/event_emitter.h"
#include "app/gameassociations/discovery_candidate.h"
#include "app/gamediscovery/service/discovery_collector.h"
#include "app/gamediscovery/service/discovery_fs.h"
#include "app/gamediscovery/service/wine_hive_cache.h"
#include "app/gamelibrary/game_config.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::app {

class SettingsService;
class GameAssociationService;
struct gameAssociationAuthority;

struct GameDiscoverySnapshot {
  std::string Status = "idle";                     // "status"
  std::string ScannedAt{};                         // "scannedAt", left out when empty
  std::vector<GameDiscoveryInstallation> Installations{};   // "installations"
  std::vector<GameDiscoverySource> Sources{};      // "sources", null when empty
  std::string Error{};                             // "error", left out when empty
};
std::string EncodeGameDiscoverySnapshot(const GameDiscoverySnapshot& s);

struct gameDiscoveryDeps {
  std::shared_ptr<gameDiscoveryFS> fs;
  std::shared_ptr<gameDiscoveryRegistry> registry;
  DiscoveryEnv getenv;
  std::optional<std::vector<std::string>> fixedDrives;  // the drive map's fixed drives when unset
  std::function<base::Time()> now;
  // The chosen folder, "" when cancelled.
  std::function<base::Result<std::string>()> chooseDirectory;
  int maxManualDepth = 5;
  int maxVisited = 5000;
  // Steam roots of this machine scanned after the registry's; when unset, those of
  // defaultSteamRoots (~/.steam/steam, ...), looked for again at every scan.
  std::optional<std::vector<std::string>> steamRoots;
  // The Wine prefixes whose registry, RSI launcher and Epic files are read; when unset, those
  // of defaultWinePrefixes, looked for again at every scan.
  std::optional<std::vector<std::filesystem::path>> winePrefixes;
  std::shared_ptr<platform::DriveMap> drives;
};

class GameDiscoveryService {
 public:
  GameDiscoveryService(std::vector<GameConfig> configs, std::shared_ptr<SettingsService> settings,
                       gameDiscoveryDeps deps = {});

  void setConfigProvider(std::function<std::vector<GameConfig>()> provider);
  void setAssociationService(std::shared_ptr<GameAssociationService> associations);
  // Keeps the events and starts the first scan in the background.
  void startup(std::shared_ptr<EventEmitter> events);
  // Waits for the background first scan (shutdown and tests).
  void join();
  // Ends the scan under way early and every later one at once (shutdown): their results are
  // incomplete. The destructor stops before it joins.
  void stop();
  ~GameDiscoveryService();

  // --- Bound to the UI ---
  GameDiscoverySnapshot GetStatus();
  GameDiscoverySnapshot Rescan();
  base::Result<std::string> BrowseForGameLocation();
  std::pair<GameDiscoverySnapshot, base::Error> AddGameLocation(const std::string& path);
  std::pair<GameDiscoverySnapshot, base::Error> RemoveGameLocation(const std::string& path);

  GameDiscoverySnapshot rescan(bool queue);
  // rescan with queueing on a task of its own, after `before` (when given) has run there; a
  // non-empty error of its snapshot is logged after the given line's text.
  void rescanInBackground(std::string failure_line, std::function<void()> before = {});

  // --- Shared mechanics of the sources (public for their tests) ---
  static std::vector<GameConfig> effectiveDiscoveryConfigs(const std::vector<GameConfig>& configs);
  static bool discoverableGameConfig(const GameConfig& c);
  static std::string discoveryGameTitle(const GameConfig& c);
  std::vector<const GameConfig*> matchingDisplayNameConfigs(std::string_view display_name) const;
  std::pair<std::string, std::string> pathStatus(const std::string& path, bool disconnected);
  std::optional<std::pair<std::string, GameDiscoveryFileInfo>> findExecutable(const std::string& folder,
                                                                               const std::vector<std::string>& patterns);
  bool scanCandidate(const std::string& folder, bool nested, const GameConfig& c, const GameDiscoverySource& source,
                     gameDiscoveryCollector& col);

 private:
  GameDiscoverySnapshot scan();
  void publishPartialInstallation(const GameDiscoveryInstallation& i);
  void emitDiscoveryChanged();
  std::pair<GameDiscoverySnapshot, base::Error> changeLocation(const std::string& path, bool add);

  // Sources, in scan order.
  void scanShippedPaths(gameDiscoveryCollector& col);
  void scanRegistryAndLaunchers(gameDiscoveryCollector& col);
  void scanRSILauncherMetadata(gameDiscoveryCollector& col);
  void scanSteamRoot(const std::string& root, gameDiscoveryCollector& col);
  void scanEpicManifests(const std::string& folder, gameDiscoveryCollector& col);
  void scanCommonLibraries(gameDiscoveryCollector& col);
  void scanManualRoots(gameDiscoveryCollector& col);
  base::Error scanManualRoot(const std::string& root, gameDiscoveryCollector& col, const GameDiscoverySource& source);
  // Community titles.
  void scanCommunitySteamManifests(const std::string& library, gameDiscoveryCollector& col,
                                   const GameDiscoverySource& source);
  bool scanCommunityCandidate(const std::string& folder, const std::string& hint, gameDiscoveryCollector& col,
                              const GameConfig& c, const GameDiscoverySource& source);
  std::optional<std::pair<std::string, GameDiscoveryFileInfo>> communityExecutable(const std::string& folder,
                                                                                    const std::string& hint);
  std::optional<std::pair<std::string, GameDiscoveryFileInfo>> verifiedCommunityExecutable(
      const std::string& folder, const std::string& relative);
  void finishCommunityDiscoveries(gameDiscoveryCollector& col, GameAssociationService* associations,
                                  const gameAssociationAuthority* authority);
  std::string env(std::string_view name) const { return deps_.getenv ? deps_.getenv(name) : ""; }

  std::vector<GameConfig> configs_;  // the scanning task's only
  std::shared_ptr<SettingsService> settings_;
  gameDiscoveryDeps deps_;
  // Done when the service stops: every scan reads it between sources and files.
  base::CancelableContext lifetime_ = base::WithCancel(base::Context::Background());
  const base::Context& scanCtx_ = lifetime_.ctx;
  // Of the scan under way (one at a time).
  std::vector<std::filesystem::path> prefixes_;
  std::shared_ptr<gameDiscoveryRegistry> registry_;
  // What the prefixes' registry files gave, from scan to scan.
  std::shared_ptr<WineHiveCache> hiveCache_ = std::make_shared<WineHiveCache>();

  std::shared_mutex mu_;
  std::shared_ptr<EventEmitter> events_;
  std::function<std::vector<GameConfig>()> configProvider_;
  std::shared_ptr<GameAssociationService> associations_;
  GameDiscoverySnapshot snapshot_;
  bool scanning_ = false;
  bool pending_ = false;
  uint64_t scanGeneration_ = 0;  // the completion signal: bumped when a scan and its passes end
  std::condition_variable_any scanDone_;
  std::thread first_;
  std::mutex backgroundMu_;
  struct BackgroundTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<BackgroundTask> background_;  // finished ones joined by the next call, the rest at the end
};

}  // namespace ombrel::app
