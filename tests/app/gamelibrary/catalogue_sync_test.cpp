#include "app/gamelibrary/catalogue_sync.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/gamelibrary/game_config_service.h"
#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "game_library_fixture.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

const char* kCatalogue = R"({"schemaVersion":1,"games":[{"config":{"id":"ship","name":" Space Ship ",
  "icon":"S","status":"active","associatedApps":["Ship.exe"],"defaultConfirmActions":["gear"],
  "personalities":[{"id":"pilot","name":"Pilot","description":"d"}],"unknownKey":1},
  "definitions":["schema_version: 1\ngame: ship\nactions:\n  - id: gear\n    description: Gear\n    default_key: {key: G}\n"]},
  {"CONFIG":{"id":"later","name":"Later","status":"test"}}]})";

// The product API's catalogue endpoint on loopback: answers 304 to the entity tag of the body
// it serves, or whatever status it is told.
class FakeCatalogueAPI {
 public:
  FakeCatalogueAPI() {
    svr_.Get("/v1/game-packs", [this](const httplib::Request& q, httplib::Response& r) {
      requests++;
      lastIfNoneMatch = q.get_header_value("If-None-Match");
      if (status != 200) {
        r.status = status;
        if (status == 302) r.set_header("Location", "/elsewhere");
        return;
      }
      if (lastIfNoneMatch == gamePacksETag(body)) {
        r.status = 304;
        return;
      }
      r.set_content(body, "application/json");
    });
    svr_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& r) {
      redirectedTo++;
      r.set_content(body, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeCatalogueAPI() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::string body = kCatalogue;
  std::atomic<int> status{200};
  std::atomic<int> requests{0};
  std::atomic<int> redirectedTo{0};
  std::string lastIfNoneMatch;

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

class CatalogueSyncTest : public GameLibraryTest {
 protected:
  void SetUp() override {
    GameLibraryTest::SetUp();
    setCurrentGameCatalogue(nullptr);
  }
  base::Error sync() {
    return startupFirstPartyGamePacks(base::Context::Background(), dir.path(), api.base() + "//", http, defaults.get());
  }
  std::filesystem::path cacheFile() const { return gamePackCacheFile(dir.path(), api.base() + "/v1/game-packs"); }

  ombrel::testing::TempDir dir;
  FakeCatalogueAPI api;
  base::HttpClient http;
};

TEST_F(CatalogueSyncTest, FirstRunDownloadsAndCachesSecondIsCurrentByEntityTag) {
  ASSERT_FALSE(sync());
  auto d = lastGamePackDiagnostics();
  EXPECT_EQ(d.UpdateOutcome, "updated");
  EXPECT_EQ(d.Source, "download");
  EXPECT_EQ(d.HTTPStatus, 200);
  EXPECT_EQ(d.CatalogueSHA256, base::Sha256Hex(kCatalogue));
  EXPECT_EQ(cacheFile().parent_path().filename(), "game-packs");
  EXPECT_EQ(cacheFile().filename().string().size(), 16u + 5u);
  EXPECT_TRUE(std::filesystem::exists(cacheFile()));
  EXPECT_TRUE(api.lastIfNoneMatch.empty());

  const auto catalogue = currentGameCatalogue();
  ASSERT_TRUE(catalogue);
  ASSERT_EQ(catalogue->configs.size(), 3u);
  EXPECT_EQ(catalogue->configs[0].TargetGame, "Space Ship") << "an empty target game is the trimmed name";
  EXPECT_EQ(catalogue->configs[1].ID, "later") << "keys match without regard to case";
  EXPECT_EQ(catalogue->configs[2].ID, "custom");
  EXPECT_EQ(defaults->GetActionSummaries("ship")[0].Description, "Gear");

  const auto mtime = std::filesystem::last_write_time(cacheFile());
  setCurrentGameCatalogue(nullptr);
  ASSERT_FALSE(sync());
  d = lastGamePackDiagnostics();
  EXPECT_EQ(d.UpdateOutcome, "current");
  EXPECT_EQ(d.Source, "cache");
  EXPECT_EQ(d.HTTPStatus, 304);
  EXPECT_EQ(api.lastIfNoneMatch, gamePacksETag(kCatalogue));
  EXPECT_EQ(std::filesystem::last_write_time(cacheFile()), mtime);
  EXPECT_TRUE(currentGameCatalogue());
}

TEST_F(CatalogueSyncTest, RedirectsAndBadAnswersAreRefusedAndNothingIsCached) {
  api.status = 302;
  auto err = sync();
  EXPECT_EQ(err.Message(), "game catalogue returned HTTP 302");
  EXPECT_EQ(lastGamePackDiagnostics().UpdateOutcome, "http_error");
  EXPECT_EQ(api.redirectedTo, 0);

  api.status = 304;  // without a usable cache
  EXPECT_EQ(sync().Message(), "game catalogue returned HTTP 304");

  api.status = 200;
  const struct {
    std::string body, want;
  } invalid[] = {
      {R"({"schemaVersion":2,"games":[{"config":{"id":"a","name":"A","status":"test"}}]})",
       "unsupported or empty game catalogue"},
      {R"({"schemaVersion":1,"games":[{"config":{"id":"local-a","name":"A","status":"test"}}]})",
       "invalid first-party game identity"},
      {R"({"schemaVersion":1,"games":[{"config":{"id":"a","name":"A","status":"gold"}}]})",
       "unsupported status for game \"a\""},
      {R"({"schemaVersion":1,"games":[{"config":{"id":"a","name":"A","status":"active"}}]})",
       "missing definitions for game \"a\""},
      {R"({"schemaVersion":1,"games":[{"config":{"id":"a","name":"A","status":"test","personalities":[{"id":"p"}]}},
         {"config":{"id":"b","name":"B","status":"test","personalities":[{"id":"p"}]}}]})",
       "invalid or duplicate game personality identity"},
      {R"({"schemaVersion":1,"games":[{"config":{"id":"a","name":"A","status":"test","bindingFileHints":["/etc/x"]}}]})",
       ""},
      {R"({"schemaVersion":1,"games":{"config":{}}})",
       R"(decode game catalogue: cannot read JSON field "games": expected an array, got object)"},
      {R"({"schemaVersion":1,"GAMES":[{"config":{"id":"a","name":"A","status":"test"}},{"definitions":[7]}]})",
       R"(decode game catalogue: cannot read JSON field "games[1].definitions[0]": expected a string, got number)"},
      // Read to one byte past the limit, and cut off further on.
      {std::string((16u << 20) + 1, ' '), "game catalogue exceeds size limit"},
      {std::string(17u << 20, ' '), "game catalogue exceeds size limit"},
      {R"({"schemaVersion":1,"games":)" + std::string(1u << 19, '[') + std::string(1u << 19, ']') + "}", ""},
  };
  for (const auto& c : invalid) {
    api.body = c.body;
    auto e = sync();
    ASSERT_TRUE(e) << c.body.substr(0, 200);
    if (!c.want.empty()) {
      EXPECT_EQ(e.Message(), c.want);
    }
    EXPECT_EQ(lastGamePackDiagnostics().UpdateOutcome, "invalid_catalogue") << e.Message();
  }
  EXPECT_FALSE(std::filesystem::exists(cacheFile()));
  EXPECT_FALSE(currentGameCatalogue());
}

TEST_F(CatalogueSyncTest, CatalogueGameMayNotTakeTheIDOfALocalGame) {
  std::filesystem::create_directories(dir.path() / "game-definitions");
  std::ofstream(dir.path() / "game-definitions" / "ship.json")
      << R"({"version":1,"gameId":"ship","layers":[{"id":"local-1","name":"Mine","source":"local","enabled":true,"settings":{},"content":"schema_version: 1\n"}]})";
  auto err = sync();
  EXPECT_TRUE(base::Is(err, errFirstPartyGameIdentity()));
  EXPECT_EQ(err.Message(), "first-party game identity conflicts with a device-local game: ship");
  EXPECT_EQ(lastGamePackDiagnostics().UpdateOutcome, "identity_conflict");
  EXPECT_FALSE(std::filesystem::exists(cacheFile()));
}

TEST_F(CatalogueSyncTest, PlainHTTPToAnotherHostIsRefusedBeforeAnyRequest) {
  const auto err = startupFirstPartyGamePacks(base::Context::Background(), dir.path(), "http://192.0.2.1:9", http,
                                              defaults.get());
  EXPECT_EQ(err.Message(),
            "create game catalogue request: refusing to fetch the game catalogue from \"http://192.0.2.1:9\": "
            "only https, or plain http to loopback");
  EXPECT_EQ(lastGamePackDiagnostics().UpdateOutcome, "network_error");
}

TEST_F(CatalogueSyncTest, OfflineTheOnlyGameIsTheCatchAll) {
  auto err = startupFirstPartyGamePacks(base::Context::Background(), dir.path(), "http://127.0.0.1:1", http,
                                        defaults.get());
  EXPECT_TRUE(err.Message().starts_with("check game catalogue: ")) << err.Message();
  EXPECT_EQ(lastGamePackDiagnostics().UpdateOutcome, "network_error");
  EXPECT_EQ(lastGamePackDiagnostics().Source, "none");

  GameConfigService games(nullptr);
  const auto list = games.ListGames();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "custom");
  EXPECT_EQ(list[0].Name, "Custom / Other");
  EXPECT_EQ(list[0].Source, "ombrel");
}

}  // namespace
}  // namespace ombrel::app
