// ombrel-dev discover over a configuration folder and a home, as the application scans them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/crypto/sha256.h"
#include "discovery_test_support.h"
#include "testing/ombrel_dev.h"

namespace ombrel::app {
namespace {

using namespace discovery_test;
using nlohmann::json;

constexpr char kCatalogue[] = R"({"schemaVersion":1,"games":[{
  "config":{"id":"rover","name":"Moon Rover","icon":"R","status":"active","associatedApps":["Rover.exe"]},
  "definitions":["schema_version: 1\nactions:\n  - id: deploy\n    description: Deploy\n    category: Equipment\n    default_key: {key: F5}\n"]}]})";

// ombrel-dev discover over the home and configuration folder, with no catalogue server, and
// the installations it printed.
struct DiscoverRun {
  testing::DevRun run;
  std::vector<json> installs;
};
DiscoverRun Discover(const Home& h, const fs::path& config, const std::string& api) {
  DiscoverRun r{testing::RunOmbrelDev(
      {"discover", "--config", config.string()},
      {{"HOME", h.home.string()}, {"WINEPREFIX", ""}, {"API_BASE_URL", api}, {"XDG_CONFIG_HOME", h.dir.path().string()}}), {}};
  for (const std::string& line : r.run.lines) {
    const json j = json::parse(line);
    if (j.contains("installation")) r.installs.push_back(j["installation"]);
  }
  return r;
}

// The cached first-party catalogue's game, installed through Proton in the second library that
// the Steam root lists: found as the application finds it, and nothing written.
TEST(DiscoverCommandTest, ScansTheCachedCatalogueThroughEveryLibrarysPrefixes) {
  Home h;
  const fs::path config = h.dir.path() / "dev-config";
  const std::string api = "http://127.0.0.1:1";  // nothing answers: the cached catalogue stays
  Write(config / "game-packs" / (base::Sha256Hex(api + "/v1/game-packs").substr(0, 16) + ".json"), kCatalogue);
  const fs::path steam = h.home / ".local/share/Steam";
  const fs::path lib2 = h.home / "SteamLibrary";
  Write(steam / "steamapps/libraryfolders.vdf", R"("libraryfolders" { "0" { "path" ")" + steam.string() +
                                                    R"(" } "1" { "path" ")" + lib2.string() + R"(" } })");
  const fs::path pfx = lib2 / "steamapps/compatdata/900/pfx";
  Write(pfx / "drive_c/Games/Moon Rover/Rover.exe");
  Write(pfx / "system.reg", "WINE REGISTRY Version 2\n\n"
                            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Rover] 1\n"
                            "\"DisplayName\"=\"Moon Rover\"\n"
                            "\"InstallLocation\"=\"C:\\\\Games\\\\Moon Rover\"\n");
  const auto before = fs::last_write_time(config / "game-packs");

  const auto [r, installs] = Discover(h, config, api);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  ASSERT_EQ(installs.size(), 1u) << r.err;
  EXPECT_EQ(installs[0]["gameId"], "rover");
  EXPECT_EQ(installs[0]["executablePath"], (pfx / "drive_c/Games/Moon Rover/Rover.exe").string());
  EXPECT_EQ(installs[0]["sourceKind"], "registry");
  EXPECT_EQ(json::parse(r.lines.back())["status"], "complete");
  EXPECT_EQ(fs::last_write_time(config / "game-packs"), before);
  EXPECT_FALSE(fs::exists(config / "settings.json"));
}

constexpr char kStarCitizen[] = R"({"schemaVersion":1,"games":[{
  "config":{"id":"star-citizen","name":"Star Citizen","icon":"S","status":"active","associatedApps":["StarCitizen.exe"]},
  "definitions":["schema_version: 1\nactions:\n  - id: land\n    description: Land\n    category: Flight\n    default_key: {key: N}\n"]}]})";

// A 4 MiB launcher settings file in a Wine prefix's launcher folder, shaped as the one whose
// separators took the labelled-value pattern minutes: the scan reads it, finds the library it
// names and ends.
TEST(DiscoverCommandTest, AFourMiBLauncherSettingsFileIsReadAndItsLibraryFound) {
  Home h;
  const fs::path config = h.dir.path() / "dev-config";
  const std::string api = "http://127.0.0.1:1";
  Write(config / "game-packs" / (base::Sha256Hex(api + "/v1/game-packs").substr(0, 16) + ".json"), kStarCitizen);
  const fs::path pfx = h.home / "Games/rsi-launcher";
  Write(pfx / "drive_c/Program Files/Roberts Space Industries/StarCitizen/StarCitizen.exe");
  std::string settings = R"({"libraryFolder": "C:\Program Files\Roberts Space Industries\StarCitizen\LIVE", "notes": "install path)";
  settings += std::string(4 * 1024 * 1024 - settings.size() - 3, ' ') + R"(-"})";
  ASSERT_LE(settings.size(), 4u * 1024 * 1024);
  Write(pfx / "drive_c/users/steamuser/AppData/Roaming/rsilauncher/settings.json", settings);

  const auto [r, installs] = Discover(h, config, api);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(installs.size(), 1u) << r.err;
  EXPECT_EQ(installs[0]["gameId"], "star-citizen");
  EXPECT_EQ(installs[0]["sourceKind"], "rsi_launcher");
  EXPECT_EQ(installs[0]["installPath"], (pfx / "drive_c/Program Files/Roberts Space Industries/StarCitizen").string());
  EXPECT_EQ(json::parse(r.lines.back())["status"], "complete");
}

}  // namespace
}  // namespace ombrel::app
