// What game discovery sees of the machine: the file system (paths in either form, Windows paths
// reaching files through a drive map), the registry of each Wine prefix, the fixed drives and
// the folder picker. Every part can be replaced by a test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gamediscovery/discovery_paths.h"
#include "base/errors/error.h"
#include "platform/folders/windows_drives.h"

namespace ombrel::app {

// The most discovery reads of each kind of file that another program wrote, whichever source
// reads it: far past any real one, and short of a stall or gigabytes at every scan.
inline constexpr uint64_t kMaxLauncherSettingsFile = 4ull << 20;  // RSI launcher settings and logs
inline constexpr uint64_t kMaxSteamLibraryList = 4ull << 20;      // libraryfolders.vdf
inline constexpr uint64_t kMaxSteamAppManifest = 1ull << 20;      // appmanifest_*.acf
inline constexpr uint64_t kMaxEpicManifest = 1ull << 20;          // Epic's *.item
inline constexpr uint64_t kMaxWineRegistryFile = 32ull << 20;     // a prefix's system.reg, user.reg
// The libraries one Steam library list may add, in either reader.
inline constexpr size_t kMaxSteamLibraries = 64;

struct GameDiscoveryFileInfo {
  bool directory = false;
  bool symlink = false;  // only from Lstat
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modifiedNanos = 0;
  bool sameFile(const GameDiscoveryFileInfo& o) const { return device == o.device && inode == o.inode; }
};

struct GameDiscoveryDirEntry {
  std::string name;
  bool directory = false;
};

class gameDiscoveryFS {
 public:
  virtual ~gameDiscoveryFS() = default;
  // Matches in any order; the folder part of the pattern is literal text.
  virtual base::Result<std::vector<std::string>> Glob(const std::string& folder, const std::string& pattern) = 0;
  // Sorted by name; a link is not reported as a folder.
  virtual base::Result<std::vector<GameDiscoveryDirEntry>> ReadDir(const std::string& path) = 0;
  // A file over maxBytes is not read: an error for which base::As<base::FileTooLargeError>
  // holds.
  virtual base::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) = 0;
  // Links followed. A missing path gives an error for which base::IsFileMissing holds.
  virtual base::Result<GameDiscoveryFileInfo> Stat(const std::string& path) = 0;
  virtual base::Result<GameDiscoveryFileInfo> Lstat(const std::string& path) = 0;
  // The folder of this machine that the path names ("" when none: a relative path, an unknown
  // drive); the confined checks open it.
  virtual std::string HostPath(const std::string& path) = 0;
  // A path of this machine with every link resolved; an error when it does not exist.
  virtual base::Result<std::string> RealPath(const std::string& path) = 0;
};

// Windows paths through the drive map, paths of this machine as they are.
std::shared_ptr<gameDiscoveryFS> osGameDiscoveryFS(std::shared_ptr<platform::DriveMap> drives);
// The host form of a Windows path of a prefix (its drives: platform::DriveMap::OfPrefix); ""
// when it has no drive of that prefix.
std::string winePrefixHostPath(const std::filesystem::path& prefix, const std::string& windows_path);

struct GameDiscoveryRegistryLocation {
  std::string DisplayName{};
  std::string InstallLocation{};
};
struct GameDiscoveryRegistrySnapshot {
  std::vector<std::string> SteamRoots{};
  std::vector<std::string> EpicManifestDirs{};
  std::vector<GameDiscoveryRegistryLocation> InstallLocations{};
};

class gameDiscoveryRegistry {
 public:
  virtual ~gameDiscoveryRegistry() = default;
  virtual base::Result<GameDiscoveryRegistrySnapshot> Snapshot() = 0;
};

// The registry files of each prefix ("system.reg" as the machine, "user.reg" as the user);
// folders they name are turned into this machine's paths through the prefix's drives. No
// prefix with a usable value: "game registry locations were unavailable". What a file gave is
// kept in cache (one per service, from scan to scan) until the file moves.
class WineHiveCache;
std::shared_ptr<gameDiscoveryRegistry> wineGameDiscoveryRegistry(std::vector<std::filesystem::path> prefixes,
                                                                 std::shared_ptr<WineHiveCache> cache = nullptr);

// $WINEPREFIX, ~/.wine, the prefixes of Linux launchers (Lutris's ~/Games/*, Heroic's
// ~/Games/Heroic/Prefixes, Bottles') and the Proton prefixes ("steamapps/compatdata/*/pfx") of
// every library that the default Steam roots list; each once, by its real path. Looked for
// through fs, as every source reads.
std::vector<std::filesystem::path> defaultWinePrefixes(const DiscoveryEnv& env, gameDiscoveryFS& fs);
// The Steam roots of this machine: ~/.steam/steam, ~/.local/share/Steam (and the Flatpak one),
// each by its real path when it exists.
std::vector<std::string> defaultSteamRoots(const DiscoveryEnv& env, gameDiscoveryFS& fs);
// The drive roots ("C:\") of the drive map whose drive type is fixed, in letter order.
std::vector<std::string> fixedWindowsDiscoveryDrives(const platform::DriveMap& drives);

}  // namespace ombrel::app
