// Launchers' files that name far more folders than any launcher has: one scan looks at a
// bounded number of them and says where it left some; each kind of file has one size cap,
// whichever reader reads it, and the prefix search sees the machine through the same layer as
// every source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/files/read_file.h"
#include "discovery_test_support.h"

namespace ombrel::app {
namespace {

using namespace discovery_test;

int CountKind(const GameDiscoverySnapshot& s, const std::string& kind) {
  int n = 0;
  for (const auto& src : s.Sources) n += src.Kind == kind;
  return n;
}

// A Wine prefix whose RSI launcher keeps a 4 MiB settings file naming some 300,000 folders
// (the real library first) and ten file-verification logs of 3.8 MB, each line a path of a
// verified file; and a Steam library list naming 100 libraries. Every one of those paths
// used to become a place to look at, at every scan.
TEST(LauncherBoundsTest, LauncherFilesNamingManyPathsAreCutAndSaidSo) {
  Home h;
  const fs::path wine = h.home / ".wine";
  fs::create_directories(wine / "dosdevices");
  fs::create_directory_symlink("../drive_c", wine / "dosdevices/c:");
  Write(wine / "drive_c/Games/RSI/StarCitizen/LIVE/Bin64/StarCitizen.exe");
  const fs::path launcher = wine / "drive_c/users/steamuser/AppData/Roaming/rsilauncher";
  std::string settings = R"({"libraryFolder":"C:\\Games\\RSI","libraryFolders":[)";
  for (int i = 0; settings.size() < 4'194'000; ++i) settings += "\"C:\\\\" + std::to_string(i) + "\",";
  settings.back() = ']';
  settings += "}";
  ASSERT_LE(settings.size(), 4u << 20);
  Write(launcher / "settings.json", settings);
  for (int log = 0; log < 10; ++log) {
    std::string text;
    for (int i = 0; text.size() < 3'800'000; ++i) {
      text += "[2026-12-30 10:00:00] verified C:\\Program Files\\Roberts Space Industries\\StarCitizen\\LIVE\\Data\\p" +
              std::to_string(log) + "\\f" + std::to_string(i) + ".dat\n";
    }
    Write(launcher / ("logs/verify-" + std::to_string(log) + ".log"), text);
  }
  const fs::path steam = h.home / ".local/share/Steam";
  std::string vdf = "\"libraryfolders\"\n{\n";
  for (int i = 0; i < 100; ++i) vdf += "\"" + std::to_string(i) + "\" { \"path\" \"/nowhere/lib" + std::to_string(i) + "\" }\n";
  Write(steam / "steamapps/libraryfolders.vdf", vdf + "}\n");

  GameConfig sc = Game("star-citizen", "Star Citizen", {"LIVE\\Bin64\\StarCitizen.exe"});
  auto s = h.service({sc});
  const GameDiscoverySnapshot snap = s->Rescan();

  ASSERT_EQ(snap.Installations.size(), 1u);
  EXPECT_EQ(snap.Installations[0].InstallPath, (wine / "drive_c/Games/RSI/StarCitizen").string());
  // At most 256 folders from the launcher's files, and its folder said to be incomplete.
  EXPECT_LE(CountKind(snap, "rsi_launcher"), 257);
  const GameDiscoverySource* folder = SourceAt(snap, "rsi_launcher", launcher);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->Status, "unavailable");
  EXPECT_EQ(folder->Detail, "The location could not be read completely");
  // 64 of the libraries the list names; its root said to be incomplete.
  int listed = 0;
  for (const auto& src : snap.Sources) listed += src.Kind == "steam" && src.Path.starts_with("/nowhere/");
  EXPECT_EQ(listed, 64);
  ASSERT_TRUE(SourceAt(snap, "steam", steam));
  EXPECT_EQ(SourceAt(snap, "steam", steam)->Detail, "The location could not be read completely");
}

// A Steam library list past its size cap is not read, and its root is said to be incomplete,
// as one naming more libraries than are taken; the root itself is still looked at.
TEST(LauncherBoundsTest, ASteamLibraryListTooLargeToReadIsSaidSo) {
  Home h;
  const fs::path steam = h.home / ".local/share/Steam";
  std::string vdf = "\"libraryfolders\"\n{\n\"0\" { \"path\" \"/nowhere/lib\" }\n";
  vdf.resize(kMaxSteamLibraryList + 1, ' ');
  Write(steam / "steamapps/libraryfolders.vdf", vdf + "}\n");
  auto s = h.service({});
  const GameDiscoverySnapshot snap = s->Rescan();
  const GameDiscoverySource* root = SourceAt(snap, "steam", steam);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Status, "unavailable");
  EXPECT_EQ(root->Detail, "The location could not be read completely");
  EXPECT_FALSE(SourceAt(snap, "steam", "/nowhere/lib"));
}

// A file system of the test's own: folders and files in memory, every read's cap noted.
class MemoryFS final : public gameDiscoveryFS {
 public:
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
  std::map<std::string, std::set<uint64_t>> caps;  // file name -> the caps it was read with

  void Folder(const std::string& p) {
    for (std::string q = p; q.size() > 1; q = q.substr(0, q.rfind('/'))) folders.insert(q);
  }
  void File(const std::string& p, std::string text) {
    Folder(p.substr(0, p.rfind('/')));
    files[p] = std::move(text);
  }
  base::Result<std::vector<std::string>> Glob(const std::string&, const std::string&) override {
    return std::vector<std::string>{};
  }
  base::Result<std::vector<GameDiscoveryDirEntry>> ReadDir(const std::string& path) override {
    if (!folders.contains(path)) return base::Failf("no folder {}", path);
    std::vector<GameDiscoveryDirEntry> out;
    const std::string prefix = path + "/";
    for (const auto& f : folders) {
      if (f.starts_with(prefix) && f.find('/', prefix.size()) == std::string::npos) out.push_back({f.substr(prefix.size()), true});
    }
    for (const auto& [f, _] : files) {
      if (f.starts_with(prefix) && f.find('/', prefix.size()) == std::string::npos) out.push_back({f.substr(prefix.size()), false});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
  }
  base::Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) override {
    caps[path.substr(path.rfind('/') + 1)].insert(maxBytes);
    auto it = files.find(path);
    if (it == files.end()) return base::Failf("no file {}", path);
    return it->second;
  }
  base::Result<GameDiscoveryFileInfo> Stat(const std::string& path) override {
    if (folders.contains(path)) return GameDiscoveryFileInfo{.directory = true};
    if (auto it = files.find(path); it != files.end()) return GameDiscoveryFileInfo{.size = static_cast<int64_t>(it->second.size())};
    return base::Fail(base::Error(std::make_shared<base::FileSystemError>("stat", path, ENOENT)));
  }
  base::Result<GameDiscoveryFileInfo> Lstat(const std::string& path) override { return Stat(path); }
  std::string HostPath(const std::string& path) override { return path.starts_with('/') ? path : ""; }
  base::Result<std::string> RealPath(const std::string& path) override {
    if (!Stat(path)) return base::Failf("no path {}", path);
    return path;
  }
};

// Prefixes that exist only in the test's file system are found, and a scan reads the Steam
// library list with one cap in both of its readers (the prefix search and the Steam source).
TEST(LauncherBoundsTest, ThePrefixSearchSeesThroughTheDiscoveryFileSystem) {
  auto mem = std::make_shared<MemoryFS>();
  mem->Folder("/h/Games/lutris-game/drive_c");
  mem->Folder("/h/Games/not-a-prefix/other");
  mem->File("/h/.local/share/Steam/steamapps/libraryfolders.vdf", R"("libraryfolders" { "1" { "path" "/lib" } })");
  mem->Folder("/lib/steamapps/compatdata/7/pfx");
  mem->Folder("/lib/steamapps/compatdata/8/nothing");
  const DiscoveryEnv env = [](std::string_view name) { return name == "HOME" ? std::string("/h") : std::string(); };
  EXPECT_EQ(defaultWinePrefixes(env, *mem),
            (std::vector<fs::path>{"/h/.wine", "/h/Games/lutris-game", "/lib/steamapps/compatdata/7/pfx"}));

  gameDiscoveryDeps deps;
  deps.fs = mem;
  deps.getenv = env;
  deps.fixedDrives = std::vector<std::string>{};
  GameDiscoveryService service({}, nullptr, deps);
  (void)service.Rescan();
  EXPECT_EQ(mem->caps["libraryfolders.vdf"], (std::set<uint64_t>{kMaxSteamLibraryList}));
}

}  // namespace
}  // namespace ombrel::app
