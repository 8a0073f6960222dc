// The sources that take their folders from what the catalogue and other programs recorded: the
// catalogue's install paths, the registry of each Wine prefix, the RSI launcher, Steam and the
// Epic launcher.
#include <algorithm>
#include <set>

#include "app/gamediscovery/binding_file_hints.h"
#include "base/files/read_file.h"
#include "app/gamediscovery/launcher_files.h"
#include "app/gamediscovery/service/game_discovery_service.h"
#include "base/concurrency/context.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr int64_t kMaxLauncherFile = static_cast<int64_t>(kMaxLauncherSettingsFile);
constexpr size_t kMaxLauncherLogs = 20;
constexpr int64_t kMaxCommunityManifest = 1024 * 1024;
constexpr size_t kMaxCommunityListing = 512;
// The RSI launcher's files of a scan (every prefix's) and the folders they name: read and looked
// at within this time, at most so many folders from one file and from all. A launcher's log can
// name every file it verified: hundreds of thousands of paths, each one a folder to look at.
constexpr std::chrono::milliseconds kLauncherFilesBudget{2000};
constexpr size_t kMaxLibrariesPerLauncherFile = 64;
constexpr size_t kMaxLauncherLibraries = 256;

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
  const std::vector<std::string> own = deps_.steamRoots ? *deps_.steamRoots : defaultSteamRoots(deps_.getenv, *deps_.fs);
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
  // The files name folders of one game only: without it, nothing would be looked at.
  if (std::none_of(configs_.begin(), configs_.end(),
                   [](const GameConfig& c) { return c.ID == "star-citizen" && discoverableGameConfig(c); })) {
    return;
  }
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
  std::set<std::string> seen;
  size_t looked = 0;
  // Launchers whose files were not all read, or named more folders than were looked at.
  std::vector<bool> cut(launchers.size(), false);
  // Another program's files, however large or odd, get a bounded share of the scan: the reading
  // and the looking at what they name. Each file's folders are looked at before the next file
  // is read, so the settings, read first, come first.
  const base::CancelableContext budget = base::WithTimeout(scanCtx_, kLauncherFilesBudget);
  const base::ScopedCancel endBudget(budget.cancel);
  const base::Context& launcherBudget = budget.ctx;
  size_t unread = 0, overCap = 0, unchecked = 0;
  for (size_t li = 0; li < launchers.size(); ++li) {
    const LauncherFolder& launcher = launchers[li];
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
      auto info = deps_.fs->Stat(f);
      if (!info || info->size > kMaxLauncherFile) continue;
      if (launcherBudget.IsDone()) {
        ++unread;
        cut[li] = true;
        continue;
      }
      auto content = deps_.fs->ReadFile(f, kMaxLauncherSettingsFile);
      if (!content) continue;
      LauncherFolders named = parseRSILauncherLibraryPaths(*content, launcherBudget, kMaxLibrariesPerLauncherFile);
      content->clear();
      // A file whose reading the budget broke off is as good as unread: what came after is unseen.
      if (launcherBudget.IsDone()) ++unread;
      else if (named.cut) ++overCap;
      cut[li] = cut[li] || named.cut;
      for (std::string& lib : named.folders) {
        if (looked == kMaxLauncherLibraries || launcherBudget.IsDone()) {
          ++unchecked;
          cut[li] = true;
          continue;
        }
        if (!launcher.prefix.empty() && isWindowsDiscoveryPath(lib)) {
          lib = winePrefixHostPath(launcher.prefix, lib);
          if (lib.empty()) continue;
        }
        if (!seen.insert(gameDiscoveryPathKey(lib)).second) continue;
        ++looked;
        for (const std::string& root : starCitizenRootsFromRSILibrary(lib)) {
          for (const GameConfig& c : configs_) {
            if (c.ID != "star-citizen" || !discoverableGameConfig(c)) continue;
            (void)scanCandidate(root, false, c,
                                newGameDiscoverySource("rsi_launcher", "RSI Launcher library", root, true, false), col);
          }
        }
      }
    }
  }
  // The result says where something was left: the launcher folder, as a place not read completely.
  for (size_t li = 0; li < launchers.size(); ++li) {
    if (!cut[li]) continue;
    col.addIncompleteSource(newGameDiscoverySource("rsi_launcher", "RSI Launcher library", launchers[li].folder, true, false));
  }
  if ((unread || overCap || unchecked) && !scanCtx_.IsDone()) {
    base::Logf("[GameDiscovery] RSI launcher files: {} left unread (cut off by the {} ms budget or after it), {} naming more "
               "than {} folders; {} folders named not looked at",
               unread, kLauncherFilesBudget.count(), overCap, kMaxLibrariesPerLauncherFile, unchecked);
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
  const GameDiscoverySource rootSource = record(root);
  if (rootSource.Status != "available") return;
  std::vector<std::string> libraries{root};
  bool listCut = false;
  if (auto vdf = deps_.fs->ReadFile(joinDiscoveryPath(root, {"steamapps", "libraryfolders.vdf"}), kMaxSteamLibraryList)) {
    const LauncherFolders named = parseSteamLibraryFolders(*vdf, kMaxSteamLibraries);
    for (const std::string& lib : named.folders) {
      // A relative "path" would resolve against the working folder: only absolute ones count.
      if (isWindowsDiscoveryPath(lib) || lib.starts_with('/')) libraries.push_back(lib);
    }
    listCut = named.cut;
  } else if (base::As<base::FileTooLargeError>(vdf.error())) {
    // A list past its cap is left unread: the libraries it names are as unseen as those past
    // the most taken from one.
    listCut = true;
  }
  for (const std::string& lib : dedupeGameDiscoveryPaths(libraries)) {
    const GameDiscoverySource source = record(lib);
    if (source.Status != "available") continue;
    const std::string steamapps = joinDiscoveryPath(lib, {"steamapps"});
    for (const GameConfig& c : configs_) {
      const std::string app(base::TrimUnicodeSpace(c.Recognition.SteamAppID));
      if (!discoverableGameConfig(c) || app.empty()) continue;
      auto manifest = deps_.fs->ReadFile(joinDiscoveryPath(steamapps, {"appmanifest_" + c.Recognition.SteamAppID + ".acf"}),
                                         kMaxSteamAppManifest);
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
  // Said once the root has been looked at as a library too, which records it as available.
  if (listCut) {
    col.addIncompleteSource(rootSource);
    base::Logf("[GameDiscovery] {} lists more than {} Steam libraries, or a list too large to read: the rest were not looked "
               "at",
               root, kMaxSteamLibraries);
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
    auto bytes = deps_.fs->ReadFile(path, kMaxEpicManifest);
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
