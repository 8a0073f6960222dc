// A community install killed (SIGKILL) at every step of every file write it makes, the first
// install of a package in a fresh folder: the next start finds nothing, or the whole install
// (a subscription and the game's community layer of one release), never a community layer that
// no subscription owns; and the next install runs clean. The atomic writer linked here is its
// test build, with crash points.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/communitygames/community_service.h"
#include "app/communitygames/fake_registry.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_library_fixture.h"
#include "base/files/crash_point.h"
#include "base/http/http_client.h"
#include "crash_safety/crash_plan.h"
#include "crash_safety/durable_writers.h"
#include "testing/test_support.h"

namespace ombrel::crashsafety {
namespace fs = std::filesystem;

namespace {

// The registry's origin as the stored state names it, whatever port the loopback server of a
// run gets: the subscriptions' folder and records follow the origin.
constexpr std::string_view kOrigin = "https://registry.test";

class ToLoopback final : public base::HttpDoer {
 public:
  explicit ToLoopback(std::string base) : base_(std::move(base)) {}

 protected:
  base::Result<base::HttpResponse> Send(const base::Context& ctx, const base::HttpRequest& req) override {
    base::HttpRequest r = req;
    if (r.url.starts_with(kOrigin)) r.url = base_ + r.url.substr(kOrigin.size());
    return client_.Do(ctx, r);
  }

 private:
  std::string base_;
  base::HttpClient client_;
};

// The game library's process-wide state, as the application sets it up before a start.
struct Library {
  Library() {
    app::resetRuntimeEffectiveGamesForTest();
    defaults = bindings::newGameDefaultsService();
    if (auto publish = defaults->PrepareFirstPartyDefaults({{"ship", {app::kShipDefinition}}}, {{"ship", {"gear"}}})) {
      (*publish)();
    }
    app::setCurrentGameCatalogue(app::newGameCatalogueSnapshot({app::shipConfig()}));
  }
  ~Library() {
    app::setCurrentGameCatalogue(nullptr);
    app::resetRuntimeEffectiveGamesForTest();
  }
  std::shared_ptr<bindings::gameDefaultsService> defaults;
};

struct Started {
  std::shared_ptr<app::GameDefinitionService> definitions;
  std::shared_ptr<app::CommunityGameService> community;
};

base::Result<Started> Start(const Library& lib, const fs::path& dir, const std::string& registry_base) {
  Started s;
  s.definitions = std::make_shared<app::GameDefinitionService>(lib.defaults, dir / "game-definitions", nullptr);
  TRY(s.definitions->startup(nullptr));
  app::CommunityGameServiceOptions o;
  o.definitions = s.definitions;
  o.baseURL = std::string(kOrigin);
  o.configDir = dir;
  o.clientVersion = "1.5.0";
  o.http = std::make_shared<ToLoopback>(registry_base);
  s.community = std::make_shared<app::CommunityGameService>(std::move(o));
  return s;
}

base::Error WriteInstall(const fs::path& dir, int gen) {
  Library lib;
  app::FakeRegistry registry;
  registry.release = fmt::format("r{}", gen);
  const std::string name = fmt::format("\"name\":\"Gen {}\"", gen);
  registry.content.replace(registry.content.find("\"name\":\"Fleet pack\""), std::string("\"name\":\"Fleet pack\"").size(), name);
  const Started s = TRY(Start(lib, dir, registry.base()));
  TRY(s.community->startup(base::Context::Background()));
  auto installed = s.community->Install("pkg");
  if (!installed) return installed.error();
  return {};
}

// What the next start sees, after its reconciliation: 0 for nothing, else the generation of
// the one whole install.
base::Result<int> LoadInstall(const fs::path& dir) {
  Library lib;
  const Started s = TRY(Start(lib, dir, "http://127.0.0.1:9"));
  (void)s.community->startup(base::Context::Background());
  const std::vector<app::CommunityInstallation> installs = s.community->GetInstallations();
  std::optional<app::GameDefinitionService::CommunityStack> stack;
  for (auto& st : s.definitions->communityStacks()) {
    if (st.gameID == app::communityGameID("pkg")) stack = st;
  }
  if (installs.empty()) {
    if (stack && !stack->pack.empty()) return base::Failf("a community layer that no subscription owns");
    return 0;
  }
  const app::CommunityInstallation& in = installs.front();
  if (in.Status != "installed") return base::Failf("subscription {} {}", in.Status, in.Error);
  const int gen = std::atoi(in.Release.ID.c_str() + 1);
  if (!stack || stack->pack.find(fmt::format("\"Gen {}\"", gen)) == std::string::npos) {
    return base::Failf("the subscription of r{} has no community layer of its release", gen);
  }
  return gen;
}

TEST(CommunityInstallCrash, KilledAtEveryWriteOfAFirstInstallLeavesNothingOrTheWholeInstall) {
  for (std::string_view point : {base::kCrashAfterTempCreated, base::kCrashAfterPartialWrite, base::kCrashAfterSync,
                                 base::kCrashAfterRename, base::kCrashBeforeFolderSync}) {
    for (int occurrence = 1;; ++occurrence) {
      const std::string at = std::string(point) + "#" + std::to_string(occurrence);
      SCOPED_TRACE("killed at " + at);
      testing::TempDir tmp;
      const fs::path dir = tmp / "state";
      fs::create_directories(dir);
      const ChildEnd end = SpawnWriterChild("CommunityInstall", dir, 1, at);
      if (!end.killed) {
        ASSERT_EQ(end.exit_code, 0) << "the install failed";
        ASSERT_GT(occurrence, 1) << "the install never reached the point";
        break;
      }
      auto loaded = LoadInstall(dir);
      ASSERT_TRUE(loaded) << loaded.error().Message();
      EXPECT_TRUE(*loaded == 0 || *loaded == 1) << *loaded;

      ASSERT_EQ(SpawnWriterChild("CommunityInstall", dir, 2).exit_code, 0) << "the next install failed";
      auto next = LoadInstall(dir);
      ASSERT_TRUE(next) << next.error().Message();
      EXPECT_EQ(*next, 2);
    }
  }
}

}  // namespace

DurableWriter CommunityInstallWriter() { return {"CommunityInstall", WriteInstall, LoadInstall}; }

}  // namespace ombrel::crashsafety
