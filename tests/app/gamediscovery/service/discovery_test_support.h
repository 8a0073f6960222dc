// A home folder built by the test: Steam roots, Wine prefixes and game folders, and a
// discovery service that sees only it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/gamediscovery/service/game_discovery_service.h"
#include "app/settings/settings_service.h"
#include "base/concurrency/context.h"
#include "testing/test_support.h"

namespace ombrel::app::discovery_test {

namespace fs = std::filesystem;

inline void Write(const fs::path& p, const std::string& text = "MZ") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline GameConfig Game(std::string id, std::string name, std::vector<std::string> patterns = {}) {
  GameConfig g;
  g.ID = id;
  g.Name = std::move(name);
  g.Status = "active";
  g.Source = "ombrel";
  g.Recognition.ExecutablePatterns = std::move(patterns);
  return g;
}

inline GameConfig Community(std::string id, std::string title) {
  GameConfig g;
  g.ID = std::move(id);
  g.Name = title + " pack";
  g.Status = "active";
  g.Source = "community";
  g.discoveryTitle = std::move(title);
  g.discoveryTitleSet = true;
  return g;
}

// The place of that kind and path among the snapshot's sources, or null.
inline const GameDiscoverySource* SourceAt(const GameDiscoverySnapshot& s, const std::string& kind, const fs::path& path) {
  for (const auto& src : s.Sources) {
    if (src.Kind == kind && sameGameDiscoveryPath(src.Path, path.string())) return &src;
  }
  return nullptr;
}

struct Home {
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>();

  Home() {
    fs::create_directories(home);
    settings->startup(base::Context::Background(), dir.path() / "config");
  }

  gameDiscoveryDeps deps() {
    gameDiscoveryDeps d;
    d.getenv = [h = home.string()](std::string_view name) { return name == "HOME" ? h : std::string(); };
    d.fixedDrives = std::vector<std::string>{};
    return d;
  }
  std::unique_ptr<GameDiscoveryService> service(std::vector<GameConfig> games) {
    return std::make_unique<GameDiscoveryService>(std::move(games), settings, deps());
  }
};

}  // namespace ombrel::app::discovery_test
