// The folder sources: the common game folders on each fixed drive, and the user's added
// locations walked breadth first within their depth and folder budgets.
#include <deque>

#include "app/gamediscovery/service/game_discovery_service.h"
#include "app/settings/settings_service.h"

namespace ombrel::app {

void GameDiscoveryService::scanCommonLibraries(gameDiscoveryCollector& col) {
  for (const std::string& drive : dedupeGameDiscoveryPaths(*deps_.fixedDrives)) {
    for (const GameConfig& c : configs_) {
      if (!discoverableGameConfig(c)) continue;
      std::vector<std::string> folders = c.Recognition.CommonPaths;
      if (!c.Recognition.SteamInstallDir.empty()) {
        folders.push_back("SteamLibrary\\steamapps\\common\\" + c.Recognition.SteamInstallDir);
      }
      for (const std::string& rel : folders) {
        const std::string path = joinDiscoveryPath(drive, {rel});
        (void)scanCandidate(path, false, c, newGameDiscoverySource("common_library", "Common game library", path, true, false),
                            col);
      }
    }
  }
}

void GameDiscoveryService::scanManualRoots(gameDiscoveryCollector& col) {
  if (!settings_) return;
  for (const std::string& root : settings_->GetSettings().GameDiscovery.ScanRoots) {
    GameDiscoverySource source = newGameDiscoverySource("manual", "Added location", root, false, true);
    auto [status, detail] = pathStatus(root, true);
    if (status == "available") {
      if (scanManualRoot(root, col, source)) {
        col.addSource(sourceWithStatus(source, "unavailable", "The location could not be read completely"));
      } else {
        col.addSource(sourceWithStatus(source, "available", ""));
      }
    } else {
      col.addSource(sourceWithStatus(source, status, detail));
    }
  }
}

base::Error GameDiscoveryService::scanManualRoot(const std::string& root, gameDiscoveryCollector& col,
                                                 const GameDiscoverySource& source) {
  struct gameDiscoveryDirectory {
    std::string path;
    int depth = 0;
  };
  std::deque<gameDiscoveryDirectory> queue{{root, 0}};
  int visited = 0;
  base::Error first;
  while (!queue.empty()) {
    if (visited >= deps_.maxVisited) {
      col.incomplete = true;
      break;
    }
    const gameDiscoveryDirectory dir = std::move(queue.front());
    queue.pop_front();
    for (const GameConfig& c : configs_) {
      if (discoverableGameConfig(c)) (void)scanCandidate(dir.path, true, c, source, col);
    }
    auto entries = deps_.fs->ReadDir(dir.path);
    if (!entries) {
      col.incomplete = true;
      if (!first) first = base::Wrap(entries.error(), "read configured game location");
    } else {
      for (const auto& e : *entries) {
        if (!e.directory) continue;
        if (dir.depth < deps_.maxManualDepth) queue.push_back({joinDiscoveryPath(dir.path, {e.name}), dir.depth + 1});
        else col.incomplete = true;
      }
    }
    ++visited;
  }
  return first;
}

}  // namespace ombrel::app
