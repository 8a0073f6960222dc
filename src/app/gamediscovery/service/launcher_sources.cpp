// The sources that take their folders from what the catalogue and other programs recorded: the
// catalogue's install paths, the registry of each Wine prefix, the RSI launcher, Steam and the
// Epic launcher.
#include <algorithm>

#include "app/gamediscovery/binding_file_hints.h"
#include "app/gamediscovery/launcher_files.h"
#include "app/gamediscovery/service/game_discovery_service.h"
#include "base/concurrency/context.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr int64_t kMaxLauncherFile = 4 * 1024 * 1024;
constexpr size_t kMaxLauncherLogs = 20;
constexpr int64_t kMaxCommunityManifest = 1024 * 1024;
constexpr size_t kMaxCommunityListing = 512;
constexpr std::chrono::milliseconds kLauncherFilesBudget{2000};

std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(name.substr(dot));
}

struct LauncherFolder {
  std::string folder;
  std::filesystem::path prefix;  // empty: Windows paths in its files go through the drive map
};

}  // namespace

void GameDiscoveryService::scanShippedPaths(gameDiscoveryCollector& col) {
  for (const GameConfig& c : configs_) {
    if (!discoverableGameConfig(c)) continue;
    for (const std::string& p : c.InstallPaths) {
      const std::string expanded = expandGameDiscoveryPath(p, deps_.getenv);
      (void)scanCandidate(expanded, false, c, newGameDiscoverySource("shipped", "Built-in location", expanded, true, false),
                          col);
    }
  }
}

void GameDiscoveryService::scanRegistryAndLaunchers(gameDiscoveryCollector& col) {
  auto snap = registry_->Snapshot();
  GameDiscoveryRegistrySnapshot registry;
  if (!snap) {
    GameDiscoverySource s = newGameDiscoverySource("registry", "Windows Registry", "", true, false);
    s.ID = "registry-unavailable";
    col.addSource(sourceWithStatus(s, "unavailable", "Registry locations are unavailable"));
  } else {
    registry = *snap;
    for (const auto& loc : registry.InstallLocations) {
      for (const GameConfig* c : matchingDisplayNameConfigs(loc.DisplayName)) {
        std::vector<std::string> folders{loc.InstallLocation};
        const std::string cleaned = cleanDiscoveryPath(loc.InstallLocation);
        if (c->ID == "star-citizen" && base::ToLowerSimple(discoveryPathBase(cleaned)) == "rsi launcher") {
          folders.push_back(joinDiscoveryPath(discoveryPathDir(cleaned), {"StarCitizen"}));
        }
        for (const std::string& f : dedupeGameDiscoveryPaths(folders)) {
          (void)scanCandidate(f, false, *c, newGameDiscoverySource("registry", "Installed apps", f, true, false), col);
        }
      }
    }
  }
  scanRSILauncherMetadata(col);

  std::vector<std::string> roots = registry.SteamRoots;
  for (const char* var : {"PROGRAMFILES(X86)", "PROGRAMFILES"}) {
    const std::string v(base::TrimUnicodeSpace(env(var)));
    if (!v.empty()) roots.push_back(joinDiscoveryPath(v, {"Steam"}));
  }
  // Looked for at every scan: a Steam installed since the start links its two folders now.
  const std::vector<std::string> own = deps_.steamRoots ? *deps_.steamRoots : defaultSteamRoots(deps_.getenv);
  roots.insert(roots.end(), own.begin(), own.end());
  for (const std::string& root : dedupeGameDiscoveryPaths(roots)) scanSteamRoot(root, col);

  std::vector<std::string> epic = registry.EpicManifestDirs;
  // Each Wine prefix's launcher keeps its manifests in the prefix's own ProgramData.
  for (const auto& prefix : prefixes_) {
    if (pathStatus(joinDiscoveryPath(prefix.string(), {"drive_c"}), false).first != "available") continue;
    epic.push_back(joinDiscoveryPath(prefix.string(), {"drive_c", "ProgramData", "Epic", "EpicGamesLauncher", "Data", "Manifests"}));
  }
  if (const std::string pd(base::TrimUnicodeSpace(env("PROGRAMDATA"))); !pd.empty()) {
    epic.push_back(joinDiscoveryPath(pd, {"Epic", "EpicGamesLauncher", "Data", "Manifests"}));
  }
  for (const std::string& folder : dedupeGameDiscoveryPaths(epic)) scanEpicManifests(folder, col);
}

void GameDiscoveryService::scanRSILauncherMetadata(gameDiscoveryCollector& col) {
  std::vector<LauncherFolder> launchers;
  if (const std::string appdata(base::TrimUnicodeSpace(env("APPDATA"))); !appdata.empty()) {
    launchers.push_back({joinDiscoveryPath(appdata, {"rsilauncher"}), {}});
  }
  // Inside each Wine prefix: every user's roaming folder.
  for (const auto& prefix : prefixes_) {
    const std::string users = joinDiscoveryPath(prefix.string(), {"drive_c", "users"});
    auto entries = deps_.fs->ReadDir(users);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (!e.directory) continue;
      launchers.push_back({joinDiscoveryPath(users, {e.name, "AppData", "Roaming", "rsilauncher"}), prefix});
    }
  }
  std::vector<std::string> libraries;
  // Another program's files, however large or odd, get a bounded share of the scan.
  const base::CancelableContext budget = base::WithTimeout(scanCtx_, kLauncherFilesBudget);
  const base::ScopedCancel endBudget(budget.cancel);
  const base::Context& launcherBudget = budget.ctx;
  size_t unread = 0;
  for (const LauncherFolder& launcher : launchers) {
    std::vector<std::string> files;
    for (const char* name : {"settings.json", "config.json", "launcher-settings.json"}) {
      files.push_back(joinDiscoveryPath(launcher.folder, {name}));
    }
    struct launcherLog {
      std::string path, name;
      bool current = false;
      int64_t modified = 0;
    };
    std::vector<launcherLog> logs;
    const std::string logsDir = joinDiscoveryPath(launcher.folder, {"logs"});
    if (auto entries = deps_.fs->ReadDir(logsDir)) {
      for (const auto& e : *entries) {
        const std::string n = base::ToLowerSimple(e.name);
        if (e.directory || !(n.ends_with(".log") || n.find("log.log") != std::string::npos)) continue;
        const std::string path = joinDiscoveryPath(logsDir, {e.name});
        auto info = deps_.fs->Stat(path);
        if (!info || info->size > kMaxLauncherFile) continue;
        logs.push_back({path, n, n == "log.log", info->modifiedNanos});
      }
    }
    std::stable_sort(logs.begin(), logs.end(), [](const launcherLog& a, const launcherLog& b) {
      if (a.current != b.current) return a.current;
      if (a.modified != b.modified) return a.modified > b.modified;
      return a.name > b.name;
    });
    if (logs.size() > kMaxLauncherLogs) logs.resize(kMaxLauncherLogs);
    for (const auto& l : logs) files.push_back(l.path);
    for (const std::string& f : files) {
      if (launcherBudget.IsDone()) {
        ++unread;
        continue;
      }
      auto info = deps_.fs->Stat(f);
      if (!info || info->size > kMaxLauncherFile) continue;
      auto content = deps_.fs->ReadFile(f);
      if (!content) continue;
      for (std::string& lib : parseRSILauncherLibraryPaths(*content, launcherBudget)) {
        if (!launcher.prefix.empty() && isWindowsDiscoveryPath(lib)) {
          lib = winePrefixHostPath(launcher.prefix, lib);
          if (lib.empty()) continue;
        }
        libraries.push_back(std::move(lib));
      }
    }
  }
  if (launcherBudget.IsDone() && !scanCtx_.IsDone()) {
    base::Logf("[GameDiscovery] RSI launcher files took longer than {} ms: {} left unread", kLauncherFilesBudget.count(), unread);
  }
  for (const std::string& lib : dedupeGameDiscoveryPaths(libraries)) {
    for (const std::string& root : starCitizenRootsFromRSILibrary(lib)) {
      for (const GameConfig& c : configs_) {
        if (c.ID != "star-citizen" || !discoverableGameConfig(c)) continue;
        (void)scanCandidate(root, false, c, newGameDiscoverySource("rsi_launcher", "RSI Launcher library", root, true, false),
                            col);
      }
    }
  }
}

void GameDiscoveryService::scanSteamRoot(const std::string& root, gameDiscoveryCollector& col) {
  auto record = [&](const std::string& folder) {
    GameDiscoverySource s = newGameDiscoverySource("steam", "Steam library", folder, true, false);
    auto [status, detail] = pathStatus(folder, false);
    s = sourceWithStatus(s, status, detail);
    col.addSource(s);
    return s;
  };
  if (record(root).Status != "available") return;
  std::vector<std::string> libraries{root};
  if (auto vdf = deps_.fs->ReadFile(joinDiscoveryPath(root, {"steamapps", "libraryfolders.vdf"}))) {
    for (const std::string& lib : parseSteamLibraryFolders(*vdf)) {
      // A relative "path" would resolve against the working folder: only absolute ones count.
      if (isWindowsDiscoveryPath(lib) || lib.starts_with('/')) libraries.push_back(lib);
    }
  }
  for (const std::string& lib : dedupeGameDiscoveryPaths(libraries)) {
    const GameDiscoverySource source = record(lib);
    if (source.Status != "available") continue;
    const std::string steamapps = joinDiscoveryPath(lib, {"steamapps"});
    for (const GameConfig& c : configs_) {
      const std::string app(base::TrimUnicodeSpace(c.Recognition.SteamAppID));
      if (!discoverableGameConfig(c) || app.empty()) continue;
      auto manifest = deps_.fs->ReadFile(joinDiscoveryPath(steamapps, {"appmanifest_" + c.Recognition.SteamAppID + ".acf"}));
      if (!manifest) continue;
      std::string dir = parseSteamInstallDir(*manifest);
      if (dir.empty()) dir = std::string(base::TrimUnicodeSpace(c.Recognition.SteamInstallDir));
      if (dir.empty()) continue;
      std::replace(dir.begin(), dir.end(), '\\', '/');
      // The manifest is another program's file: its folder name must stay inside "common".
      if (validatePortableRelativePath(dir)) continue;
      (void)scanCandidate(joinDiscoveryPath(steamapps, {"common", dir}), false, c, source, col);
    }
    scanCommunitySteamManifests(lib, col, source);
  }
}

void GameDiscoveryService::scanEpicManifests(const std::string& folder, gameDiscoveryCollector& col) {
  GameDiscoverySource source = newGameDiscoverySource("epic", "Epic Games", folder, true, false);
  auto [status, detail] = pathStatus(folder, false);
  source = sourceWithStatus(source, status, detail);
  col.addSource(source);
  if (status != "available") return;
  const std::string host = deps_.fs->HostPath(folder);
  const bool confinable = !host.empty() && verifiedBindingSuggestionRoot(host).has_value();
  auto entries = deps_.fs->ReadDir(folder);
  if (!entries) return;
  const size_t n = entries->size();
  // The prefix whose ProgramData holds this folder: its manifests name folders of its drives.
  std::filesystem::path prefix;
  const std::string key = gameDiscoveryPathKey(folder);
  for (const auto& p : prefixes_) {
    if (key.starts_with(gameDiscoveryPathKey(p.string()) + "\\drive_c\\")) prefix = p;
  }
  for (const auto& e : *entries) {
    if (e.directory || base::ToLowerSimple(extensionOf(e.name)) != ".item") continue;
    const std::string path = joinDiscoveryPath(folder, {e.name});
    auto bytes = deps_.fs->ReadFile(path);
    if (!bytes) continue;
    auto m = decodeEpicManifest(*bytes);
    if (!m || base::TrimUnicodeSpace(m->InstallLocation).empty()) continue;
    std::string location = m->InstallLocation;
    if (!prefix.empty() && isWindowsDiscoveryPath(base::TrimUnicodeSpace(location))) {
      location = winePrefixHostPath(prefix, std::string(base::TrimUnicodeSpace(location)));
      if (location.empty()) continue;
    }
    for (const GameConfig* c : matchingDisplayNameConfigs(m->DisplayName)) {
      if (c->Source == "community") {
        auto info = deps_.fs->Lstat(path);
        if (!confinable || n > kMaxCommunityListing || bytes->size() > static_cast<size_t>(kMaxCommunityManifest) ||
            !info || info->symlink || base::TrimUnicodeSpace(m->LaunchExecutable).empty()) {
          continue;
        }
        (void)scanCommunityCandidate(location, m->LaunchExecutable, col, *c, source);
      } else {
        (void)scanCandidate(location, false, *c, source, col);
      }
    }
  }
}

}  // namespace ombrel::app
