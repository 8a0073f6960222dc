// What a prefix's registry files gave is kept from scan to scan while the files stay as they
// were, and read again as soon as one moves.
#include "app/gamediscovery/service/wine_hive_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "discovery_test_support.h"

namespace ombrel::app {
namespace {

using namespace discovery_test;

std::string Uninstall(const std::string& name, const std::string& folder) {
  return "WINE REGISTRY Version 2\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\" + name +
         "] 1\n\"DisplayName\"=\"" + name + "\"\n\"InstallLocation\"=\"C:\\\\Games\\\\" + folder + "\"\n";
}

std::vector<std::string> Locations(gameDiscoveryRegistry& r) {
  std::vector<std::string> out;
  if (auto snap = r.Snapshot()) {
    for (const auto& l : snap->InstallLocations) out.push_back(l.DisplayName + "=" + l.InstallLocation);
  }
  return out;
}

TEST(WineHiveCacheTest, KeepsWhatAnUnchangedFileGaveAndReadsAMovedOneAgain) {
  Home h;
  const fs::path a = h.home / "a/pfx", b = h.home / "b/pfx";
  Write(a / "system.reg", Uninstall("Alpha", "Alpha"));
  Write(b / "system.reg", Uninstall("Beta", "Beta"));
  const std::string ca = (a / "drive_c/Games").string(), cb = (b / "drive_c/Games").string();
  auto cache = std::make_shared<WineHiveCache>();
  auto registry = wineGameDiscoveryRegistry({a, b}, cache);

  EXPECT_EQ(Locations(*registry), (std::vector<std::string>{"Alpha=" + ca + "/Alpha", "Beta=" + cb + "/Beta"}));
  EXPECT_EQ(cache->parses(), 2u);  // the missing user.reg files are not parsed
  EXPECT_EQ(Locations(*registry), (std::vector<std::string>{"Alpha=" + ca + "/Alpha", "Beta=" + cb + "/Beta"}));
  EXPECT_EQ(cache->parses(), 2u);

  // Another size; then the same size written anew (another change time); then another file in
  // its place.
  Write(a / "system.reg", Uninstall("Alpha", "Alpha2"));
  EXPECT_EQ(Locations(*registry), (std::vector<std::string>{"Alpha=" + ca + "/Alpha2", "Beta=" + cb + "/Beta"}));
  EXPECT_EQ(cache->parses(), 3u);
  // The change time moves in ticks of a few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Write(a / "system.reg", Uninstall("Alpha", "Alpha3"));
  EXPECT_EQ(Locations(*registry)[0], "Alpha=" + ca + "/Alpha3");
  Write(b / "system.reg.new", Uninstall("Gamma", "Gamma"));
  fs::rename(b / "system.reg.new", b / "system.reg");
  EXPECT_EQ(Locations(*registry)[1], "Gamma=" + cb + "/Gamma");
  EXPECT_EQ(cache->parses(), 5u);

  // A file that went is forgotten: nothing of it comes back.
  fs::remove(b / "system.reg");
  EXPECT_EQ(Locations(*registry), (std::vector<std::string>{"Alpha=" + ca + "/Alpha3"}));
}

}  // namespace
}  // namespace ombrel::app
