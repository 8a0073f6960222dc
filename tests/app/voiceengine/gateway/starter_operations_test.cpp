// The UI's starter-command operations through the bridge table, with and without the
// application's generator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tooling/starter_profile.h"
#include "app/voiceengine/modes/system_chat_history.h"
#include "app/voiceengine/bridge/voice_engine_bindings.h"
#include "app/voiceengine/voice_engine_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

TEST(StarterOperationsTest, TheBridgeReachesTheGeneratorOrSaysItIsUnavailable) {
  VoiceEngineService svc;
  platform::BridgeTable table;
  BindVoiceEngineService(table, svc, nullptr);

  auto unwired = table.Call("VoiceEngineService", "GenerateStarterCommands", json::array({"p1"}));
  ASSERT_FALSE(unwired);
  EXPECT_EQ(unwired.error().Message(), "starter generation is unavailable");
  EXPECT_EQ(*table.Call("VoiceEngineService", "CancelStarterGeneration", json::array()), false);

  int guides = 0;
  StarterGenerationDeps deps;
  deps.captureAuthority = [](const std::string&) -> base::Result<StarterCacheAuthority> {
    return StarterCacheAuthority{"acct", "token", 1, 1, {}};
  };
  deps.profileContext = [](const std::string&) -> std::optional<StarterProfileContext> { return std::nullopt; };
  deps.recordGuideDisplayed = [&] { ++guides; };
  svc.setStarterGenerator(std::make_shared<StarterGenerator>(std::move(deps)));

  auto unknown = table.Call("VoiceEngineService", "GenerateStarterCommands", json::array({"p1"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "profile not found");
  auto missingArg = table.Call("VoiceEngineService", "GenerateStarterCommands", json::array());
  EXPECT_FALSE(missingArg);
  ASSERT_TRUE(table.Call("VoiceEngineService", "RecordStarterGuideDisplayed", json::array()));
  EXPECT_EQ(guides, 1);
}

TEST(StarterOperationsTest, AStoredProfileGivesWhatGenerationReads) {
  Profile p;
  p.ID = "p1";
  p.Name = "Flight";
  p.Game = "Space Game";
  p.CacheWarmingEnabled = true;
  p.LinkedExecutables = std::vector<LinkedExecutable>{{"game.exe", "C:/Games/game.exe", "process_name"},
                                                      {"", "Space Game", "window_title"}};
  p.ManualCommands = std::vector<ManualCommand>{ManualCommand{.Phrase = "gear down", .Action = "g", .ActionType = "key"}};
  struct Case {
    std::string gameID;
    bool catalogue;
  } cases[] = {{"space-game", true}, {"", false}, {" custom ", false}, {"local-x", false},
               {"community-y", false}, {"custom-z", false}};
  p.Sequences = std::vector<Sequence>{Sequence{.TriggerPhrase = "landing"}};
  for (const Case& c : cases) {
    p.GameID = c.gameID;
    const StarterProfile s = StarterProfileFromRecord(p);
    EXPECT_EQ(s.CatalogueGameEnabled, c.catalogue) << c.gameID;
    EXPECT_EQ(s.LinkedExecutables, std::vector<std::string>{"C:/Games/game.exe"});
    ASSERT_EQ(s.ManualCommands.size(), 1u);
    EXPECT_EQ(s.ManualCommands[0].Phrase, "gear down");
    EXPECT_EQ(s.SequenceTriggers, std::vector<std::string>{"landing"});
    EXPECT_TRUE(s.CacheWarmingEnabled);
  }
}

}  // namespace
}  // namespace ombrel::app
