// A game library with no first-party games in use, a definition service started over a
// temporary configuration folder, and the loopback registry, for the community service's tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "../gamelibrary/game_library_fixture.h"
#include "app/communitygames/community_service.h"
#include "app/gamelibrary/definition_service.h"
#include "base/crypto/random.h"
#include "base/files/read_file.h"
#include "fake_registry.h"
#include "testing/test_support.h"

namespace ombrel::app {

inline std::string readText(const std::filesystem::path& p) {
  auto r = base::ReadUserFile(p, 4 << 20);
  return r ? *r : std::string("<missing>");
}

inline size_t filesIn(const std::filesystem::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it) n++;
  return n;
}

class CommunityServiceTest : public GameLibraryTest {
 protected:
  void SetUp() override {
    GameLibraryTest::SetUp();
    definitions = std::make_shared<GameDefinitionService>(defaults, dir.path() / "game-definitions", &random);
    ASSERT_FALSE(definitions->startup(nullptr));
  }
  std::shared_ptr<CommunityGameService> service(std::string base = "") {
    CommunityGameServiceOptions o;
    o.definitions = definitions;
    o.baseURL = base.empty() ? registry.base() + "/" : base;
    o.token = [this] {
      std::lock_guard l(tokenMu);
      return token;
    };
    o.configDir = dir.path();
    o.clientVersion = "1.5.0";
    if (adjust) adjust(o);
    return std::make_shared<CommunityGameService>(std::move(o));
  }
  std::filesystem::path registryDir() const { return communityRegistryDir(dir.path(), registry.base()); }
  std::filesystem::path gameFile(const std::string& pkg) const {
    return dir.path() / "game-definitions" / (communityGameID(pkg) + ".json");
  }
  void setToken(std::string t) {
    std::lock_guard l(tokenMu);
    token = std::move(t);
  }

  std::function<void(CommunityGameServiceOptions&)> adjust;
  ombrel::testing::TempDir dir;
  base::SeededRandomSource random{3};
  std::shared_ptr<GameDefinitionService> definitions;
  FakeRegistry registry;
  std::mutex tokenMu;
  std::string token;
};

}  // namespace ombrel::app
