#include "app/gamediscovery/service/discovery_fs.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/gamediscovery/launcher_files.h"
#include "app/gamediscovery/service/wine_hive_cache.h"
#include "base/files/read_file.h"
#include "base/text/trim.h"

namespace ombrel::app {
namespace {

std::string globEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

GameDiscoveryFileInfo infoOf(const struct stat& st) {
  return {.directory = S_ISDIR(st.st_mode),
          .symlink = S_ISLNK(st.st_mode),
          .device = static_cast<uint64_t>(st.st_dev),
          .inode = static_cast<uint64_t>(st.st_ino),
          .size = static_cast<int64_t>(st.st_size),
          .modifiedNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class OsFS final : public gameDiscoveryFS {
 public:
  explicit OsFS(std::shared_ptr<platform::DriveMap> drives) : drives_(std::move(drives)) {}

  std::string HostPath(const std::string& path) override {
    std::string_view p = base::TrimUnicodeSpace(path);
    if (p.empty()) return "";
    if (isWindowsDiscoveryPath(p)) {
      auto host = drives_->HostPath(p);
      return host ? host->string() : "";
    }
    if (p.front() == '\\') {  // the association store's form of a host path
      std::string s(p);
      std::replace(s.begin(), s.end(), '\\', '/');
      return cleanDiscoveryPath(s);
    }
    return p.front() == '/' ? cleanDiscoveryPath(p) : "";
  }

  base::Result<std::vector<std::string>> Glob(const std::string& folder, const std::string& pattern) override {
    const std::string host = HostPath(folder);
    if (host.empty()) return base::Failf("glob {}: not a path of this machine", folder);
    std::string pat = pattern;
    std::replace(pat.begin(), pat.end(), '\\', '/');
    const std::string full = globEscape(host) + "/" + pat;
    glob_t g{};
    const int rc = ::glob(full.c_str(), GLOB_NOSORT, nullptr, &g);
    std::vector<std::string> out;
    if (rc == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        // Back in the folder's own form: the folder as given and the matched rest.
        const std::string matched = g.gl_pathv[i];
        out.push_back(joinDiscoveryPath(folder, {std::string_view(matched).substr(std::min(matched.size(), host.size() + 1))}));
      }
    }
    ::globfree(&g);
    if (rc != 0 && rc != GLOB_NOMATCH) return base::Failf("glob {}: failed", full);
    return out;
  }

  base::Result<std::vector<GameDiscoveryDirEntry>> ReadDir(const std::string& path) override {
    const std::string host = HostPath(path);
    if (host.empty()) return base::Failf("read folder {}: not a path of this machine", path);
    std::error_code ec;
    std::filesystem::directory_iterator it(host, ec);
    if (ec) return base::Failf("read folder {}: {}", path, ec.message());
    std::vector<GameDiscoveryDirEntry> out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) return base::Failf("read folder {}: {}", path, ec.message());
      std::error_code tec;
      const bool dir = it->is_directory(tec) && !it->is_symlink(tec);
      out.push_back({.name = it->path().filename().string(), .directory = dir});
    }
    if (ec) return base::Failf("read folder {}: {}", path, ec.message());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
  }

  base::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) override {
    const std::string host = HostPath(path);
    if (host.empty()) return base::Failf("read {}: not a path of this machine", path);
    return base::ReadUserFile(host, maxBytes);
  }

  base::Result<std::string> RealPath(const std::string& path) override {
    const std::string host = HostPath(path);
    if (host.empty()) return base::Fail(missing(path, ENOENT));
    std::error_code ec;
    auto real = std::filesystem::canonical(host, ec);
    if (ec) return base::Fail(missing(path, ec.value()));
    return real.string();
  }

  base::Result<GameDiscoveryFileInfo> Stat(const std::string& path) override { return statOf(path, true); }
  base::Result<GameDiscoveryFileInfo> Lstat(const std::string& path) override { return statOf(path, false); }

 private:
  base::Result<GameDiscoveryFileInfo> statOf(const std::string& path, bool follow) {
    const std::string host = HostPath(path);
    if (host.empty()) return base::Fail(missing(path, ENOENT));
    struct stat st {};
    const int rc = follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
    // A file where a folder was expected: the path does not exist, as on Windows.
    if (rc != 0) return base::Fail(missing(path, errno == ENOTDIR ? ENOENT : errno));
    return infoOf(st);
  }

  static base::Error missing(const std::string& path, int code) {
    return base::Error(std::make_shared<base::FileSystemError>("stat", path, code));
  }

  std::shared_ptr<platform::DriveMap> drives_;
};

std::string envOr(const DiscoveryEnv& env, std::string_view name) { return env ? env(name) : ""; }

class WineRegistry final : public gameDiscoveryRegistry {
 public:
  WineRegistry(std::vector<std::filesystem::path> prefixes, std::shared_ptr<WineHiveCache> cache)
      : prefixes_(std::move(prefixes)), cache_(cache ? std::move(cache) : std::make_shared<WineHiveCache>()) {}

  base::Result<GameDiscoveryRegistrySnapshot> Snapshot() override {
    GameDiscoveryRegistrySnapshot snap;
    bool anyHive = false;
    cache_->BeginPass();
    for (const auto& prefix : prefixes_) {
      const WineHiveFindings machine = cache_->Read(prefix / "system.reg");
      const WineHiveFindings user = cache_->Read(prefix / "user.reg");
      if (machine.empty && user.empty) continue;
      anyHive = true;
      auto host = [&](const std::string& p) { return winePrefixHostPath(prefix, p); };
      for (const std::string* v : {&machine.wowSteamInstallPath, &machine.steamInstallPath, &user.steamPath}) {
        if (const std::string h = v->empty() ? "" : host(*v); !h.empty()) snap.SteamRoots.push_back(h);
      }
      for (const WineHiveFindings* hive : {&machine, &user}) {
        for (const auto& loc : hive->uninstall) {
          std::string h = host(loc.InstallLocation);
          if (h.empty()) continue;
          snap.InstallLocations.push_back({.DisplayName = loc.DisplayName, .InstallLocation = std::move(h)});
        }
      }
    }
    if (!anyHive || (snap.SteamRoots.empty() && snap.InstallLocations.empty())) {
      return base::Fail(base::Error::New("game registry locations were unavailable"));
    }
    return snap;
  }

 private:
  std::vector<std::filesystem::path> prefixes_;
  std::shared_ptr<WineHiveCache> cache_;
};

}  // namespace

std::shared_ptr<gameDiscoveryFS> osGameDiscoveryFS(std::shared_ptr<platform::DriveMap> drives) {
  if (!drives) drives = std::make_shared<platform::DriveMap>(platform::DriveMap::Default());
  return std::make_shared<OsFS>(std::move(drives));
}

std::string winePrefixHostPath(const std::filesystem::path& prefix, const std::string& windows_path) {
  if (!isWindowsDiscoveryPath(windows_path)) return "";
  auto host = platform::DriveMap::OfPrefix(prefix).HostPath(windows_path);
  if (!host) return "";
  std::string s = host->lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::shared_ptr<gameDiscoveryRegistry> wineGameDiscoveryRegistry(std::vector<std::filesystem::path> prefixes,
                                                                 std::shared_ptr<WineHiveCache> cache) {
  return std::make_shared<WineRegistry>(std::move(prefixes), std::move(cache));
}

std::vector<std::string> defaultSteamRoots(const DiscoveryEnv& env, gameDiscoveryFS& fs) {
  const std::string home = envOr(env, "HOME");
  if (home.empty()) return {};
  std::vector<std::string> roots = {home + "/.steam/steam", home + "/.local/share/Steam",
                                    home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"};
  std::vector<std::string> out;
  for (const auto& r : roots) {
    // ~/.steam/steam is usually a link to the other: one root, under its real name.
    auto real = fs.RealPath(r);
    out.push_back(real ? *real : r);
  }
  return dedupeGameDiscoveryPaths(out);
}

namespace {

bool isFolder(gameDiscoveryFS& fs, const std::string& path) {
  auto info = fs.Stat(path);
  return info && info->directory;
}

// The prefixes among the folders of `parent` (one level down, or two where a launcher groups
// its prefixes by Wine build), in name order. Links among them are not followed.
void appendChildPrefixes(gameDiscoveryFS& fs, const std::string& parent, int depth, std::vector<std::string>& out) {
  auto entries = fs.ReadDir(parent);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!e.directory) continue;
    const std::string child = joinDiscoveryPath(parent, {e.name});
    if (isFolder(fs, joinDiscoveryPath(child, {"drive_c"}))) out.push_back(child);
    else if (depth > 1) appendChildPrefixes(fs, child, depth - 1, out);
  }
}

// A Steam root and the libraries its "libraryfolders.vdf" lists (absolute paths of this
// machine only), the root first.
std::vector<std::string> linuxSteamLibraries(gameDiscoveryFS& fs, const std::string& root) {
  std::vector<std::string> out{root};
  const auto vdf = fs.ReadFile(joinDiscoveryPath(root, {"steamapps", "libraryfolders.vdf"}), kMaxSteamLibraryList);
  if (!vdf) return out;
  for (std::string lib : parseSteamLibraryFolders(*vdf, kMaxSteamLibraries).folders) {
    // Only absolute paths of this machine: a Windows library is its own prefix's business.
    if (lib.empty() || isWindowsDiscoveryPath(lib) || (lib.front() != '/' && lib.front() != '\\')) continue;
    std::replace(lib.begin(), lib.end(), '\\', '/');
    out.push_back(cleanDiscoveryPath(lib));
  }
  return dedupeGameDiscoveryPaths(out);
}

}  // namespace

std::vector<std::filesystem::path> defaultWinePrefixes(const DiscoveryEnv& env, gameDiscoveryFS& fs) {
  std::vector<std::string> out;
  if (std::string p = envOr(env, "WINEPREFIX"); !p.empty()) out.push_back(p);
  const std::string home = envOr(env, "HOME");
  if (!home.empty()) {
    out.push_back(joinDiscoveryPath(home, {".wine"}));
    // The prefixes that Linux launchers make for Windows launchers and games: Lutris (one per
    // game below ~/Games), Heroic (~/Games/Heroic/Prefixes, grouped by Wine build in newer
    // versions) and Bottles (native and Flatpak).
    appendChildPrefixes(fs, joinDiscoveryPath(home, {"Games"}), 1, out);
    appendChildPrefixes(fs, joinDiscoveryPath(home, {"Games", "Heroic", "Prefixes"}), 2, out);
    appendChildPrefixes(fs, joinDiscoveryPath(home, {".local", "share", "bottles", "bottles"}), 1, out);
    appendChildPrefixes(fs, joinDiscoveryPath(home, {".var", "app", "com.usebottles.bottles", "data", "bottles", "bottles"}), 1,
                        out);
  }
  // Proton keeps one prefix per game in the "compatdata" folder of the library holding it.
  for (const std::string& root : defaultSteamRoots(env, fs)) {
    for (const std::string& lib : linuxSteamLibraries(fs, root)) {
      const std::string compat = joinDiscoveryPath(lib, {"steamapps", "compatdata"});
      auto entries = fs.ReadDir(compat);
      if (!entries) continue;
      for (const auto& e : *entries) {  // sorted by name
        const std::string pfx = joinDiscoveryPath(compat, {e.name, "pfx"});
        if (isFolder(fs, pfx)) out.push_back(pfx);
      }
    }
  }
  std::vector<std::filesystem::path> unique;
  for (const std::string& p : out) {
    auto real = fs.RealPath(p);
    const std::filesystem::path key = real ? std::filesystem::path(*real) : std::filesystem::path(p).lexically_normal();
    if (std::find(unique.begin(), unique.end(), key) == unique.end()) unique.push_back(key);
  }
  return unique;
}

std::vector<std::string> fixedWindowsDiscoveryDrives(const platform::DriveMap& drives) {
  std::vector<std::string> out;
  for (const auto& [letter, root] : drives.roots()) {  // std::map: letter order
    const std::string drive = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":\\";
    if (drives.TypeOfRoot(drive) == platform::DriveType::kFixed) out.push_back(drive);
  }
  return out;
}

}  // namespace ombrel::app
