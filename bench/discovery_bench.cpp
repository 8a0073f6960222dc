// Game discovery over many Proton prefixes: a scan of the service (nothing but the prefixes to
// look at, in a home of the bench's own) with 20 and 200 prefixes whose "system.reg" is a
// real-sized 2.2 MB registry; and over a launcher file that names 100,000 folders. "first" is a scan of a new service, which parses every registry;
// "again" a later scan of the same service, which keeps what each unchanged file gave.
//   build/bench/discovery_bench
// The figure is the counter median_ms of each row.
//
// Figures (median_ms; one machine shared with other work, load average 22-25; two runs):
// | prefixes | first scan (every registry parsed) | later scan (unchanged files kept) |
// |----------|------------------------------------|-----------------------------------|
// | 20       | 430-843 ms                         | 0.99-1.05 ms                      |
// | 200      | 4,961-12,664 ms                    | 12.9-13.3 ms                      |
// Before the registries were kept, every scan cost what the first does.
//
// A launcher settings file naming 100,000 library folders (BM_LauncherFileNaming100kPaths; its
// counter "sources" is the number of places the scan reports):
// |                                                | scan (median_ms) | places reported |
// |------------------------------------------------|------------------|-----------------|
// | capped: 64 folders a file, 256 a scan, 2 s     | 77.5 ms          | 67              |
// | every folder named looked at (the caps planted | 8,181 ms         | 100,002         |
// | away, the budget an hour)                      |                  |                 |
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/gamediscovery/service/game_discovery_service.h"

namespace {

using namespace ombrel;
namespace fs = std::filesystem;

// A registry file the size of a game prefix's: many keys of a few values, one uninstall entry.
std::string RegistryText(int prefix) {
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
  for (int k = 0; text.size() < 2'200'000; ++k) {
    text += "[Software\\\\Classes\\\\CLSID\\\\{" + std::to_string(100000 + k) + "-0000-0000}] 1700000000\n";
    text += "#time=1d9a8b7c6d5e4f3\n@=\"Component " + std::to_string(k) + "\"\n";
    text += "\"ThreadingModel\"=\"Both\"\n\"InprocServer32\"=str(2):\"C:\\\\windows\\\\system32\\\\c" +
            std::to_string(k) + ".dll\"\n\n";
  }
  text += "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Game" + std::to_string(prefix) +
          "] 1700000000\n\"DisplayName\"=\"Game " + std::to_string(prefix) +
          "\"\n\"InstallLocation\"=\"C:\\\\Games\\\\Game" + std::to_string(prefix) + "\"\n";
  return text;
}

struct Prefixes {
  fs::path home;
  std::vector<fs::path> list;
};

// The prefixes, made once per count and kept for the bench's run.
const Prefixes& MakePrefixes(int count) {
  static std::map<int, Prefixes> made;
  auto [it, added] = made.try_emplace(count);
  if (!added) return it->second;
  Prefixes& p = it->second;
  p.home = fs::temp_directory_path() / ("ombrel-discovery-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    const fs::path pfx = p.home / "compatdata" / std::to_string(1000 + i) / "pfx";
    fs::create_directories(pfx / "drive_c" / "users");
    std::ofstream(pfx / "system.reg") << RegistryText(i);
    std::ofstream(pfx / "user.reg") << "WINE REGISTRY Version 2\n";
    p.list.push_back(pfx);
  }
  return p;
}

app::gameDiscoveryDeps DepsFor(const Prefixes& p) {
  app::gameDiscoveryDeps deps;
  const std::string home = p.home.string();
  deps.getenv = [home](std::string_view name) { return name == "HOME" ? home : std::string(); };
  deps.winePrefixes = p.list;
  deps.steamRoots = std::vector<std::string>{};
  deps.fixedDrives = std::vector<std::string>{};
  return deps;
}

void Report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}

void BM_ProtonPrefixScanFirst(benchmark::State& state) {
  const Prefixes& p = MakePrefixes(static_cast<int>(state.range(0)));
  std::vector<double> ms;
  for (auto _ : state) {
    app::GameDiscoveryService service({}, nullptr, DepsFor(p));
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(service.Rescan());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, ms);
}

void BM_ProtonPrefixScanAgain(benchmark::State& state) {
  const Prefixes& p = MakePrefixes(static_cast<int>(state.range(0)));
  app::GameDiscoveryService service({}, nullptr, DepsFor(p));
  (void)service.Rescan();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(service.Rescan());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, ms);
}

// A Wine prefix whose RSI launcher settings name 100,000 library folders (every one a path of
// the prefix's C: drive), scanned for the one game they concern.
const Prefixes& MakeLauncherHome() {
  static Prefixes p;
  if (!p.list.empty()) return p;
  p.home = fs::temp_directory_path() / ("ombrel-discovery-bench-" + std::to_string(::getpid()) + "-launcher");
  const fs::path pfx = p.home / ".wine";
  fs::create_directories(pfx / "dosdevices");
  fs::create_directory_symlink("../drive_c", pfx / "dosdevices/c:");
  std::string settings = R"({"libraryFolders":[)";
  for (int i = 0; i < 100'000; ++i) settings += "\"C:\\\\Games\\\\Library" + std::to_string(i) + "\",";
  settings.back() = ']';
  settings += "}";
  const fs::path launcher = pfx / "drive_c/users/player/AppData/Roaming/rsilauncher";
  fs::create_directories(launcher);
  std::ofstream(launcher / "settings.json") << settings;
  p.list.push_back(pfx);
  return p;
}

void BM_LauncherFileNaming100kPaths(benchmark::State& state) {
  const Prefixes& p = MakeLauncherHome();
  app::GameConfig game;
  game.ID = "star-citizen";
  game.Name = "Star Citizen";
  game.Status = "active";
  game.Source = "ombrel";
  game.Recognition.ExecutablePatterns = {"LIVE\\Bin64\\StarCitizen.exe"};
  std::vector<double> ms;
  size_t sources = 0;
  for (auto _ : state) {
    app::GameDiscoveryService service({game}, nullptr, DepsFor(p));
    const auto start = std::chrono::steady_clock::now();
    const app::GameDiscoverySnapshot snap = service.Rescan();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    sources = snap.Sources.size();
  }
  Report(state, ms);
  state.counters["sources"] = static_cast<double>(sources);
}

BENCHMARK(BM_ProtonPrefixScanFirst)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProtonPrefixScanAgain)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LauncherFileNaming100kPaths)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The prefixes go with the run.
  std::error_code ec;
  for (const char* count : {"20", "200", "launcher"}) {
    fs::remove_all(fs::temp_directory_path() / ("ombrel-discovery-bench-" + std::to_string(::getpid()) + "-" + count), ec);
  }
  return 0;
}
