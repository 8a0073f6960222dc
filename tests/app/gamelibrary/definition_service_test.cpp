#include "app/gamelibrary/definition_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/gamelibrary/game_config_service.h"
#include "app/gamelibrary/local_games.h"
#include "base/files/read_file.h"
#include "game_library_fixture.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

class RecordingEvents final : public EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard l(mu);
    events.emplace_back(name, payload);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

std::string readText(const std::filesystem::path& p) {
  auto r = base::ReadUserFile(p, 1 << 20);
  return r ? *r : std::string("<missing>");
}

class DefinitionServiceTest : public GameLibraryTest {
 protected:
  std::filesystem::path folder() const { return dir.path() / "game-definitions"; }
  std::shared_ptr<GameDefinitionService> start(base::Error* startErr = nullptr) {
    auto s = std::make_shared<GameDefinitionService>(defaults, folder(), &random);
    base::Error err = s->startup(std::shared_ptr<EventEmitter>(std::shared_ptr<void>(), &events));
    if (startErr) *startErr = err;
    return s;
  }
  void writeFile(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / name) << text;
  }

  ombrel::testing::TempDir dir;
  base::SeededRandomSource random{7};
  RecordingEvents events;
};

TEST_F(DefinitionServiceTest, LookupsBeforeStartupFail) {
  GameDefinitionService s(defaults, folder(), &random);
  EXPECT_EQ(s.GetDefinitions("ship").error().Message(), "game catalogue startup is not complete");
  EXPECT_EQ(s.CreateGame("A").error().Message(), "game catalogue startup is not complete");
}

TEST_F(DefinitionServiceTest, CreateGameWritesLocalFileAndSendsBothEventsInOrder) {
  auto s = start();
  auto made = s->CreateGame("Alpha Beta: Gamma!");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(made->GameID, "local-alpha-beta-gamma");
  EXPECT_EQ(made->EffectiveGame.Name, "Alpha Beta: Gamma!");
  EXPECT_EQ(made->EffectiveGame.Source, "local");
  ASSERT_EQ(made->Layers.size(), 1u);
  EXPECT_TRUE(made->Layers[0].ID.starts_with("local-"));
  EXPECT_EQ(made->Layers[0].ID.size(), 6u + 16u);
  const std::string file = readText(folder() / "local-alpha-beta-gamma.json");
  EXPECT_NE(file.find("\"origin\":\"local\""), std::string::npos) << file;

  const std::string payload = "{\"gameId\":\"local-alpha-beta-gamma\",\"revision\":\"" + made->Revision + "\"}";
  ASSERT_EQ(events.events.size(), 2u);
  using Event = std::pair<std::string, std::string>;
  EXPECT_EQ(events.events[0], Event("ombrel:game-library-changed", payload));
  EXPECT_EQ(events.events[1], Event("ombrel:game-definitions-changed", payload));

  EXPECT_EQ(s->CreateGame("alpha beta gamma")->GameID, "local-alpha-beta-gamma-2");
  EXPECT_EQ(s->CreateGame("ALPHA-BETA-GAMMA")->GameID, "local-alpha-beta-gamma-3");
  const std::string eighty(80, 'x');
  EXPECT_EQ(s->CreateGame(eighty)->GameID, "local-" + std::string(58, 'x'));
  EXPECT_EQ(s->CreateGame(eighty)->GameID, "local-" + std::string(56, 'x') + "-2");
  for (const std::string& bad : std::vector<std::string>{"", "   ", "::!!", "\xC3\xA9\xC3\xA9", std::string(121, 'a')})
    EXPECT_EQ(s->CreateGame(bad).error().Message(), "invalid game definition name") << bad;
  EXPECT_TRUE(s->CreateGame(std::string(120, 'b')).has_value());

  // A new service finds the games on disk and lists them after the catalogue's.
  auto again = start();
  GameConfigService games(again);
  const auto list = games.ListGames();
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].ID, "ship");
  EXPECT_EQ(list[1].ID, "custom");
  EXPECT_EQ(list[2].ID, "local-alpha-beta-gamma");
  EXPECT_EQ(list[2].Source, "local");
  EXPECT_TRUE(list[2].HasLocalDraft);
}

TEST_F(DefinitionServiceTest, FirstPartyStackIsMadeInMemoryAndSavedOnlyAgainstItsRevision) {
  auto s = start();
  auto stack = s->GetDefinitions(" ship ");
  ASSERT_TRUE(stack.has_value()) << stack.error().Message();
  ASSERT_EQ(stack->Layers.size(), 1u);
  EXPECT_EQ(stack->Layers[0].ID, "ombrel");
  EXPECT_FALSE(std::filesystem::exists(folder() / "ship.json"));

  auto edited = *stack;
  GameDefinitionLayer authoring;
  authoring.ID = "authoring-0011223344556677";
  authoring.Name = "Local authoring";
  authoring.Source = "local";
  authoring.Enabled = true;
  authoring.Settings.Description = "Mine";
  authoring.Content = "schema_version: 1\nactions: []\n";
  edited.Layers.insert(edited.Layers.begin(), authoring);
  auto saved = s->SaveDefinitions(edited);
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_EQ(saved->EffectiveGame.Description, "Mine");
  EXPECT_NE(saved->Revision, stack->Revision);
  EXPECT_EQ(runtimeEffectiveGameConfig("ship").first.Description, "Mine");
  const std::string file = readText(folder() / "ship.json");

  // The second save was prepared against the first revision.
  edited.Layers[0].Settings.Description = "Theirs";
  EXPECT_EQ(s->SaveDefinitions(edited).error().Message(), "stale game definition revision");
  EXPECT_EQ(readText(folder() / "ship.json"), file);

  // Identical layers keep the revision, so a save against it goes through.
  auto same = *saved;
  EXPECT_TRUE(s->SaveDefinitions(same).has_value());
  EXPECT_EQ(s->GetDefinitions("ship")->Revision, saved->Revision);

  // An invalid stack changes nothing.
  auto broken = *saved;
  broken.Layers.pop_back();  // no Ombrel layer
  EXPECT_EQ(s->SaveDefinitions(broken).error().Message(), "invalid game definition: Ombrel layer is required");
  EXPECT_EQ(readText(folder() / "ship.json"), file);
  EXPECT_EQ(s->GetDefinitions("ship")->Revision, saved->Revision);
}

TEST_F(DefinitionServiceTest, FailingChangeHandlerIsReportedNotFatalAndClearedByTheNextSave) {
  auto s = start();
  bool fail = true;
  s->setChangeHandler([&](const std::string&) { return fail ? base::Error::New("profile refresh failed") : base::Error{}; });
  auto made = s->CreateGame("Gamma");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->RuntimeRefreshError, "profile refresh failed");
  EXPECT_EQ(s->GetDefinitions(made->GameID)->RuntimeRefreshError, "profile refresh failed");
  fail = false;
  auto saved = s->SaveDefinitions(*made);
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_EQ(saved->RuntimeRefreshError, "");
}

TEST_F(DefinitionServiceTest, DamagedStoredStackFailsClosedForThatGameOnly) {
  writeFile("broken.json", R"({"version":1,"gameId":"other","layers":[]})");
  writeFile("garbage.json", "{not json");
  writeFile("IGNORED.JSON", "{not json");
  writeFile("local-good.json",
            R"({"version":1,"gameId":"local-good","origin":"local","layers":[{"id":"local-1","name":"Good","source":"local","enabled":true,"settings":{"name":"Good"},"content":"schema_version: 1\nactions:\n  - id: jump\n    default_key: {key: Space}\n"}]})");
  // A runtime definition that must be withdrawn when the stored stack turns out broken.
  auto stale = defaults->PrepareEffectiveDefinition("broken", "schema_version: 1\nactions:\n  - id: old\n    default_key: {key: O}\n");
  ASSERT_TRUE(stale.has_value());
  stale->publish();

  base::Error err;
  auto s = start(&err);
  EXPECT_NE(err.Message().find("invalid persisted game definition \"broken\""), std::string::npos) << err.Message();
  EXPECT_NE(err.Message().find("invalid persisted game definition \"garbage\": "), std::string::npos) << err.Message();
  EXPECT_EQ(err.Message().find("IGNORED"), std::string::npos);
  EXPECT_TRUE(defaults->GetActionSummaries("broken").empty());
  EXPECT_EQ(s->GetDefinitions("broken").error().Message(), "invalid persisted game definition \"broken\"");

  auto good = s->GetDefinitions("local-good");
  ASSERT_TRUE(good.has_value()) << good.error().Message();
  EXPECT_EQ(defaults->GetActionSummaries("local-good").size(), 1u);
  EXPECT_EQ(s->customGameIDs(), (std::vector<std::string>{"broken", "garbage", "local-good"}));
  EXPECT_EQ(s->GetDefinitions("nothing").error().Message(), "unknown game: nothing");
}

TEST_F(DefinitionServiceTest, StoredFirstPartyStacksFollowTheCatalogue) {
  // No "ombrel" layer stored: the canonical layer is appended, switched off as the flag says.
  writeFile("ship.json",
            R"({"version":1,"gameId":"ship","origin":"ombrel","ombrelDisabled":true,"layers":[{"id":"authoring-1","name":"Local authoring","source":"local","enabled":true,"settings":{"description":"Mine"},"content":"schema_version: 1\nactions: []\n"}]})");
  writeFile("twice.json",
            R"({"version":1,"gameId":"twice","layers":[{"id":"ombrel","name":"Ombrel","source":"ombrel","enabled":true,"settings":{},"content":""},{"id":"ombrel2","name":"Ombrel","source":"ombrel","enabled":true,"settings":{},"content":""}]})");
  base::Error err;
  auto s = start(&err);
  EXPECT_NE(err.Message().find("invalid persisted Ombrel layer identity"), std::string::npos) << err.Message();
  auto ship = s->GetDefinitions("ship");
  ASSERT_TRUE(ship.has_value()) << ship.error().Message();
  ASSERT_EQ(ship->Layers.size(), 2u);
  EXPECT_EQ(ship->Layers[1].ID, "ombrel");
  EXPECT_FALSE(ship->Layers[1].Enabled);
  EXPECT_TRUE(ship->EffectiveActions.empty());
  EXPECT_EQ(ship->EffectiveGame.Description, "Mine");
}

TEST_F(DefinitionServiceTest, LegacyConversionIsRepeatableAndKeepsItsIdentity) {
  EXPECT_EQ(legacyGameDefinitionID(" Ada@Example.com ", "custom:p1"), legacyGameDefinitionID("ada@example.com", "custom:p1"));
  EXPECT_NE(legacyGameDefinitionID("ada", "custom:P1"), legacyGameDefinitionID("ada", "custom:p1"));
  const std::string id = legacyGameDefinitionID("ada", "custom:p1");
  EXPECT_EQ(id.size(), 31u);
  EXPECT_TRUE(id.starts_with("custom-"));

  auto s = start();
  auto first = s->ensureLocalGame(id, "Old Game");
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->Layers[0].ID, legacyConversionLayerID(id));
  EXPECT_TRUE(events.events.empty()) << "the caller's runtime refresh follows";
  const std::string file = readText(folder() / (id + ".json"));
  auto second = s->ensureLocalGame(id, "Renamed");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Revision, first->Revision);
  EXPECT_EQ(readText(folder() / (id + ".json")), file);

  EXPECT_EQ(s->ensureLocalGame("ship", "Ship").error().Message(), "local game definition conflicts with a built-in game");
  const std::string created = s->CreateGame("Mine")->GameID;
  EXPECT_EQ(s->ensureLocalGame(created, "Mine").error().Message(), "local game definition identity is already in use");
  EXPECT_EQ(s->ensureLocalGame("a b", "x").error().Message(), "invalid local game definition");
}

TEST(GameVisibility, SwitchDecidesForFirstPartyGamesOnly) {
  auto env = [](const char* v) {
    return [v](std::string_view) { return v ? std::optional<std::string>(v) : std::nullopt; };
  };
  GameConfig disabled;
  disabled.Disabled = true;
  disabled.Status = "active";
  GameConfig local = disabled;
  local.Source = "local";
  GameConfig testing;
  testing.Status = "test";
  GameConfig localTest = testing;
  localTest.Source = "local";

  const struct {
    const char* name;
    const GameConfig& game;
    const char* env;
    bool visible, available;
  } cases[] = {
      {"disabled first-party", disabled, nullptr, false, false},
      {"disabled first-party shown", disabled, "Yes ", true, true},
      {"disabled local", local, nullptr, true, false},
      {"disabled local shown", local, "1", true, false},
      {"test first-party", testing, "no", false, false},
      {"test first-party shown", testing, "TRUE", true, true},
      {"test local", localTest, nullptr, true, false},
      {"catch-all", customGameConfig(), nullptr, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gameConfigVisibleInClient(c.game, env(c.env)), c.visible) << c.name;
    EXPECT_EQ(gameConfigAvailableForProfiles(c.game, env(c.env)), c.available) << c.name;
  }
  EXPECT_EQ(gameConfigSummaryForClient(disabled, env("on")).Name, " (Disabled)");
}

TEST_F(DefinitionServiceTest, ExecutableLookupComparesWithoutCaseAndOptionallyWithoutExtension) {
  auto s = start();
  GameConfigService games(s);
  const struct {
    const char* exe;
    bool found;
  } cases[] = {{"ship.exe", true}, {"SHIP", true}, {"ship", true}, {"ship.exe.exe", false}, {"Ship.ex", false}};
  for (const auto& c : cases) EXPECT_EQ(games.FindByAssociatedApp(c.exe).has_value(), c.found) << c.exe;
  EXPECT_EQ(games.GetGameConfig("  ship ")->ID, "ship");
  EXPECT_EQ(games.GetGameConfig("nope").error().Message(), "unknown game: nope");
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// Layers each within their own bound can still make a stack file larger than a start reads: that
// save is refused, naming the limit, and the file and what is held stay as they were.
TEST_F(DefinitionServiceTest, AStackTheNextStartCouldNotReadIsRefused) {
  auto s = start();
  auto made = s->CreateGame("Grown");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  const std::filesystem::path file = folder() / (made->GameID + ".json");
  const std::string before = readText(file);
  auto edited = *made;
  for (int i = 0; i < 20; ++i) {
    GameDefinitionLayer layer;
    layer.ID = fmt::format("authoring-00112233445566{:02d}", i);
    layer.Name = fmt::format("Layer {}", i);
    layer.Source = "local";
    layer.Enabled = true;
    layer.Content = "schema_version: 1\nactions: []\n# " + std::string(1'000'000, 'c') + "\n";
    edited.Layers.insert(edited.Layers.begin(), layer);
  }
  auto saved = s->SaveDefinitions(edited);
  ASSERT_FALSE(saved.has_value()) << "a stack of 20 MB was saved";
  EXPECT_NE(saved.error().Message().find("file too large"), std::string::npos) << saved.error().Message();
  EXPECT_NE(saved.error().Message().find(std::to_string(16u << 20)), std::string::npos) << saved.error().Message();
  EXPECT_EQ(readText(file), before);
  EXPECT_EQ(s->GetDefinitions(made->GameID)->Revision, made->Revision);
  EXPECT_EQ(start()->GetDefinitions(made->GameID)->Revision, made->Revision);
}

}  // namespace
}  // namespace ombrel::app
